// Files of the installer downloads. The temporary folder is shared by every
// user of the machine, so a download folder is private to its owner and the
// files in it are never reached through a symbolic link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/result.h"

namespace lumora::download {

// The system's own text for an errno value.
std::string os_error_text(int error);

// TMPDIR when set and not empty, else "/tmp".
std::string temp_folder();

// temp_folder()/name, made with any missing parents and owner-only (0700).
// Refuses a folder that is a symbolic link, not a folder, or another user's.
host::Result<std::string> private_temp_folder(std::string_view name);

// Creates the file, or empties it when it exists; closed at once.
host::Status create_empty_file(const std::string& path);

// Appends all bytes to an existing file (never creates it). A failure is
// reported even when part of the bytes reached the file.
host::Status append_to_file(const std::string& path, std::string_view bytes);

// Which file a path named when it was checked.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  bool operator==(const FileId& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Follows links; none when the path cannot be read.
std::optional<FileId> file_id(const std::string& path);

// Deletes the path only while it still names the checked file.
void delete_if_same(const std::string& path, const FileId& checked);

}  // namespace lumora::download
