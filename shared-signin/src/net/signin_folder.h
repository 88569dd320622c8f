// The per-user sign-in folder that every shell of the maker computes the same
// way, and the signed-out marker inside it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace lumora::shared_signin {

// PELKO_SIGNIN_DIR when set and not empty; else "pelko-signin-" and the
// 8-hex-digit hash of HOME, under XDG_RUNTIME_DIR or the temporary folder.
// Reads the environment afresh; creates nothing.
std::filesystem::path signin_dir();

// The folder's name hash: low 32 bits of 64-bit FNV-1a.
std::uint32_t signin_folder_hash(std::string_view bytes);

// An open descriptor of the sign-in folder. The folder may sit in a folder
// shared by all users, so one that is a symbolic link, not a folder, or owned
// by another user is refused.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : m_fd(fd) {}
  FolderHandle(FolderHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// Creates dir owner-only (0700) with its missing parents when asked, then
// opens and checks it. Failure: the system's text.
std::expected<FolderHandle, std::string> open_signin_folder(const std::filesystem::path& dir,
                                                            bool create);

// Opens name inside the folder without following a link and without
// blocking (a FIFO there would hang a blocking open for good), then checks
// that it is a regular file. Anything else is refused (ENOENT for what is not
// a regular file, so callers treat it as absent). -1 with errno on failure.
int open_folder_file(int folder, const char* name, int flags, mode_t mode = 0600);

// The marker's value; 0 when missing, unreadable, malformed or not a regular file.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);
// The marker file's text as a value: valid UTF-8 holding one signed decimal
// with Unicode white space around it; anything else is 0.
std::int64_t parse_signed_out_at(std::string_view text);
// What the marker file holds for value: the signed decimal and a line feed.
std::string signed_out_at_text(std::int64_t value);
// Writes value and a line feed as the marker: a new file of ours renamed over
// the name, so readers never see half of it, and a FIFO or link left there is
// replaced, never opened.
std::expected<void, std::string> write_signed_out_at(const std::filesystem::path& dir,
                                                     std::int64_t value);

}  // namespace lumora::shared_signin
