#include "shared-signin/src/net/device_lock.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

namespace lumora::shared_signin {

namespace {

std::string random_hex(std::size_t bytes) {
  unsigned char raw[32] = {};
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    out += kHex[raw[i] >> 4];
    out += kHex[raw[i] & 0xF];
  }
  return out;
}

// False when the value could not be written whole (a full disk, a file size
// limit); the lock is taken all the same.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> read_small(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[128];
  std::string text;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 1024) break;
  }
  ::close(fd);
  return text;
}

// Older than 20 s by its modification time, strictly; a time in the future or
// one that cannot be read is never stale.
bool is_stale(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto to_ns = [](const timespec& t) {
    return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  const __int128 age = to_ns(now) - to_ns(info.st_mtim);
  if (age < 0) return false;
  return age > static_cast<__int128>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(DeviceLock::kStaleAfter).count());
}

struct Taken {
  int fd = -1;
  bool written = false;  // the file holds our value
};

// Takes the folder lock that orders takeovers and releases.
struct FolderTurn {
  int folder;
  bool held = false;
  explicit FolderTurn(int fd) : folder(fd) {
    for (;;) {
      if (::flock(folder, LOCK_EX) == 0) {
        held = true;
        return;
      }
      if (errno != EINTR) return;
    }
  }
  ~FolderTurn() {
    if (held) ::flock(folder, LOCK_UN);
  }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;
};

// A new file of our own under the name, holding our value when it fits. On
// failure errno says why.
Taken create_private(int folder, const std::string& name, const std::string& value) {
  Taken taken;
  taken.fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (taken.fd >= 0) taken.written = write_all(taken.fd, value);
  return taken;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes a stale lock over. Waiters take turns at this (a lock on the folder
// that only takeovers use) and look again once it is their turn. Our own file
// is then swapped in for the stale one in one step, and the file that came
// out is checked again: only if it is still stale is it removed; a live
// holder's file is swapped straight back. The lock name thus never stands
// empty for a third process to grab meanwhile.
// Gives our open lock file, or none (fd -1) when the lock is not ours.
Taken take_over(int folder, const std::string& value) {
  const FolderTurn turn(folder);
  if (!turn.held || !is_stale(folder, DeviceLock::kFileName)) return {};

  const std::string mine = ".device.lock.take." + random_hex(8);
  const Taken taken = create_private(folder, mine, value);
  if (taken.fd < 0) return {};
  const char* lock = DeviceLock::kFileName;
  if (::renameat2(folder, mine.c_str(), folder, lock, RENAME_EXCHANGE) == 0) {
    if (is_stale(folder, mine.c_str())) {
      ::unlinkat(folder, mine.c_str(), 0);
      return taken;
    }
    ::renameat2(folder, mine.c_str(), folder, lock, RENAME_EXCHANGE);
    ::unlinkat(folder, mine.c_str(), 0);
    ::close(taken.fd);
    return {};
  }
  const int exchange_error = errno;
  if (exchange_error == ENOENT) {
    // Released meanwhile: our file may take the free name, if nobody else did.
    const bool placed = ::linkat(folder, mine.c_str(), folder, lock, 0) == 0;
    ::unlinkat(folder, mine.c_str(), 0);
    if (placed) return taken;
    ::close(taken.fd);
    return {};
  }
  ::unlinkat(folder, mine.c_str(), 0);
  ::close(taken.fd);
  if (exchange_error != EINVAL && exchange_error != ENOSYS && exchange_error != EOPNOTSUPP) return {};

  // No atomic exchange on this file system: move the stale file to a private
  // name, check it again there, and put a live holder's file back.
  const std::string moved = ".device.lock.stale." + random_hex(8);
  if (::renameat(folder, lock, folder, moved.c_str()) != 0) return {};
  if (!is_stale(folder, moved.c_str())) ::linkat(folder, moved.c_str(), folder, lock, 0);
  ::unlinkat(folder, moved.c_str(), 0);
  return {};
}

}  // namespace

std::expected<DeviceLock, LockError> DeviceLock::acquire(const std::filesystem::path& dir,
                                                         std::chrono::milliseconds timeout) {
  auto folder = open_signin_folder(dir, true);
  if (!folder) return std::unexpected(LockError{LockError::Kind::Io, folder.error()});
  const std::string value = std::to_string(::getpid()) + " " + random_hex(16) + "\n";
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    Taken taken = create_private(folder->fd(), kFileName, value);
    if (taken.fd < 0 && errno != EEXIST) {
      return std::unexpected(LockError{LockError::Kind::Io, std::strerror(errno)});
    }
    if (taken.fd < 0 && is_stale(folder->fd(), kFileName)) {
      // When another process won the takeover, or the file cannot be moved,
      // the time-out below still ends the wait.
      taken = take_over(folder->fd(), value);
    }
    if (taken.fd >= 0) {
      DeviceLock lock;
      lock.m_path = dir / kFileName;
      lock.m_held = true;
      lock.m_value = value;
      lock.m_value_written = taken.written;
      lock.m_folder = std::move(*folder);
      lock.m_fd = taken.fd;
      lock.m_keeper = std::make_unique<Keeper>(taken.fd);
      return lock;
    }
    if (std::chrono::steady_clock::now() - start >= timeout) {
      return std::unexpected(LockError{LockError::Kind::Busy, {}});
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// Renews the file's time every few seconds until stopped, so a hold that
// waits on something without a bound of its own (a keyring unlock prompt)
// never looks left behind. It ends with the process, so a crashed holder's
// file still goes stale.
DeviceLock::Keeper::Keeper(int fd)
    : m_thread([this, fd](std::stop_token stop) {
        std::unique_lock guard(m_mutex);
        for (;;) {
          m_wake.wait_for(guard, stop, kKeepFresh, [] { return false; });
          if (stop.stop_requested()) return;
          ::futimens(fd, nullptr);
        }
      }) {}

DeviceLock::Keeper::~Keeper() {
  m_thread.request_stop();
  m_thread.join();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_held(std::exchange(other.m_held, false)),
      m_value(std::move(other.m_value)),
      m_value_written(other.m_value_written),
      m_folder(std::move(other.m_folder)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_keeper(std::move(other.m_keeper)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    m_path = std::move(other.m_path);
    m_held = std::exchange(other.m_held, false);
    m_value = std::move(other.m_value);
    m_value_written = other.m_value_written;
    m_folder = std::move(other.m_folder);
    m_fd = std::exchange(other.m_fd, -1);
    m_keeper = std::move(other.m_keeper);
  }
  return *this;
}

void DeviceLock::touch() {
  if (m_held && m_fd >= 0) ::futimens(m_fd, nullptr);
}

bool DeviceLock::still_ours() const {
  // The file we created and keep open is ours whatever its content: the
  // value may not have been written (a full disk). While we keep it open its
  // inode number cannot pass to another file.
  struct stat mine {};
  struct stat named {};
  if (m_fd < 0 || ::fstat(m_fd, &mine) != 0) return false;
  if (::fstatat(m_folder.fd(), kFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!same_file(mine, named)) return false;
  return !m_value_written || read_small(m_folder.fd(), kFileName) == m_value;
}

void DeviceLock::release() {
  m_keeper.reset();
  if (m_held) {
    // Takeovers swap files under the folder lock, so the check and the delete
    // are one step for them.
    const FolderTurn turn(m_folder.fd());
    if (still_ours()) ::unlinkat(m_folder.fd(), kFileName, 0);
    m_held = false;
  }
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  m_folder = FolderHandle();
}

}  // namespace lumora::shared_signin
