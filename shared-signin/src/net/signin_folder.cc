#include "shared-signin/src/net/signin_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shared-signin/src/net/text.h"

namespace lumora::shared_signin {

namespace {

std::string raw_env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::unexpected<std::string> system_failure(int error) {
  return std::unexpected<std::string>(std::strerror(error));
}

// mkdir -p with owner-only folders; an existing folder is fine.
std::expected<void, std::string> create_folders(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return system_failure(errno);
  }
  return {};
}

constexpr const char* kMarkerName = "signed-out-at";

}  // namespace

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (m_fd >= 0) ::close(m_fd);
}

std::uint32_t signin_folder_hash(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return static_cast<std::uint32_t>(hash);
}

std::filesystem::path signin_dir() {
  if (const std::string own = raw_env("PELKO_SIGNIN_DIR"); !own.empty()) return own;
  std::filesystem::path base = raw_env("XDG_RUNTIME_DIR");
  if (base.empty()) {
    const std::string tmp = raw_env("TMPDIR");
    base = tmp.empty() ? "/tmp" : tmp;
  }
  const char* home = std::getenv("HOME");
  std::string_view hashed;
  if (home != nullptr && is_valid_utf8(home)) hashed = home;
  char name[32];
  std::snprintf(name, sizeof name, "pelko-signin-%08x", signin_folder_hash(hashed));
  return base / name;
}

std::expected<FolderHandle, std::string> open_signin_folder(const std::filesystem::path& dir,
                                                            bool create) {
  if (create) {
    if (auto made = create_folders(dir); !made) return std::unexpected(made.error());
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A symbolic link in place of the folder answers ENOTDIR (or ELOOP).
    const int error = errno;
    struct stat link {};
    if ((error == ENOTDIR || error == ELOOP) && ::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return std::unexpected<std::string>("sign-in folder is a symbolic link");
    }
    return system_failure(error);
  }
  FolderHandle folder(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return system_failure(errno);
  if (info.st_uid != ::geteuid()) {
    return std::unexpected<std::string>("sign-in folder is owned by another user");
  }
  return folder;
}

int open_folder_file(int folder, const char* name, int flags, mode_t mode) {
  const int fd = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  auto folder = open_signin_folder(dir, false);
  if (!folder) return 0;
  const int fd = open_folder_file(folder->fd(), kMarkerName, O_RDONLY);
  if (fd < 0) return 0;
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return 0;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // No number has this many bytes; a huge file is not a marker.
    if (text.size() > (1u << 20)) {
      ::close(fd);
      return 0;
    }
  }
  ::close(fd);
  return parse_signed_out_at(text);
}

std::int64_t parse_signed_out_at(std::string_view text) {
  if (!is_valid_utf8(text)) return 0;
  return parse_decimal_i64(trim_unicode_space(text)).value_or(0);
}

std::string signed_out_at_text(std::int64_t value) { return std::to_string(value) + "\n"; }

std::expected<void, std::string> write_signed_out_at(const std::filesystem::path& dir,
                                                     std::int64_t value) {
  auto folder = open_signin_folder(dir, true);
  if (!folder) return std::unexpected(folder.error());
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  char name[64];
  std::snprintf(name, sizeof name, ".signed-out-at.%d.%llx.%lx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(now.tv_sec), static_cast<unsigned long>(now.tv_nsec));
  const int fd = open_folder_file(folder->fd(), name, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return system_failure(errno);
  const std::string text = signed_out_at_text(value);
  const ssize_t wrote = ::write(fd, text.data(), text.size());
  const int write_error = wrote < 0 ? errno : EIO;
  ::close(fd);
  // A full disk or a file size limit: the old marker stays as it was.
  if (wrote != static_cast<ssize_t>(text.size()) ||
      ::renameat(folder->fd(), name, folder->fd(), kMarkerName) != 0) {
    const int error = wrote == static_cast<ssize_t>(text.size()) ? errno : write_error;
    ::unlinkat(folder->fd(), name, 0);
    return system_failure(error);
  }
  return {};
}

}  // namespace lumora::shared_signin
