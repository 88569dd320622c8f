#include "src/download/download_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lumora::download {

std::string os_error_text(int error) { return std::system_category().message(error); }

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  std::string text = dir;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

host::Result<std::string> private_temp_folder(std::string_view name) {
  const std::string base = temp_folder();
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return host::fail(ec.message());
  const std::string dir = (base == "/" ? "" : base) + "/" + std::string(name);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return host::fail(os_error_text(errno));

  // The folder may have been there before us, made by anyone.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return host::fail(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) return host::fail("unsafe folder " + dir + ": a symbolic link");
  if (!S_ISDIR(st.st_mode)) return host::fail("unsafe folder " + dir + ": not a folder");
  if (st.st_uid != ::geteuid()) return host::fail("unsafe folder " + dir + ": owned by another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return host::fail(os_error_text(errno));
  }
  return dir;
}

host::Status create_empty_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return host::fail(os_error_text(errno));
  if (::close(fd) != 0) return host::fail(os_error_text(errno));
  return {};
}

host::Status append_to_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return host::fail(os_error_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return host::fail(os_error_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // A close that fails may mean the bytes never reached the file.
  if (::close(fd) != 0) return host::fail(os_error_text(errno));
  return {};
}

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::uint64_t>(st.st_size)};
}

void delete_if_same(const std::string& path, const FileId& checked) {
  const auto now = file_id(path);
  if (now && *now == checked) ::unlink(path.c_str());
}

}  // namespace lumora::download
