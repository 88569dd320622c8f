#include "shared-signin/src/net/device_lock.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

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

// Older than 20 s by its modification time, strictly; a time in the future or
// one that cannot be read is never stale. Whatever the entry is (a file, a
// FIFO, a folder, a link) it is only looked at, never opened.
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

// Removes what a takeover moved aside: a stale lock may be a folder too.
void remove_entry(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

struct Taken {
  int fd = -1;
  bool written = false;  // the file holds our value
};

using Clock = std::chrono::steady_clock;

// How long a release or a confirmation waits for its turn on the folder.
constexpr std::chrono::seconds kTurnWait{3};

// Takes the folder lock that orders takeovers, releases and confirmations.
// A turn lasts a few system calls, but its taker may be stopped in the middle
// of one: waiters then give up at their deadline instead of waiting for it.
struct FolderTurn {
  int folder;
  bool held = false;
  FolderTurn(int fd, Clock::time_point deadline) : folder(fd) {
    for (;;) {
      if (::flock(folder, LOCK_EX | LOCK_NB) == 0) {
        held = true;
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || Clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  taken.fd = open_folder_file(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  if (taken.fd >= 0) taken.written = write_all(taken.fd, value);
  return taken;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool exchange_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Where the file system has no atomic exchange: the lock's file gets a second
// name of ours, our file takes the lock's name in one rename, and the old
// file is checked under its second name; a live holder's file goes back the
// same way. The lock's name never stands empty, so no third process can
// create it meanwhile.
Taken take_over_by_renames(int folder, const std::string& mine, Taken taken) {
  const char* lock = DeviceLock::kFileName;
  const std::string peek = ".device.lock.peek." + random_hex(8);
  if (::linkat(folder, lock, folder, peek.c_str(), 0) != 0) {
    // Released meanwhile (the next round creates it), or no hard links here:
    // better busy than a lock with two holders.
    ::unlinkat(folder, mine.c_str(), 0);
    ::close(taken.fd);
    return {};
  }
  if (::renameat(folder, mine.c_str(), folder, lock) != 0) {
    ::unlinkat(folder, peek.c_str(), 0);
    ::unlinkat(folder, mine.c_str(), 0);
    ::close(taken.fd);
    return {};
  }
  if (is_stale(folder, peek.c_str())) {
    ::unlinkat(folder, peek.c_str(), 0);
    return taken;
  }
  ::renameat(folder, peek.c_str(), folder, lock);
  ::close(taken.fd);
  return {};
}

// Takes a stale lock over. Waiters take turns at this (a lock on the folder
// that takeovers, releases and confirmations use) and look again once it is
// their turn. Our own file is then swapped in for the stale one in one step,
// and the file that came out is checked again: only if it is still stale is
// it removed; a live holder's file is swapped straight back. The lock name
// thus never stands empty for a third process to grab meanwhile.
// Gives our open lock file, or none (fd -1) when the lock is not ours.
Taken take_over(int folder, const std::string& value, Clock::time_point deadline) {
  const FolderTurn turn(folder, deadline);
  if (!turn.held || !is_stale(folder, DeviceLock::kFileName)) return {};

  const std::string mine = ".device.lock.take." + random_hex(8);
  const Taken taken = create_private(folder, mine, value);
  if (taken.fd < 0) return {};
  const char* lock = DeviceLock::kFileName;
  if (::renameat2(folder, mine.c_str(), folder, lock, RENAME_EXCHANGE) == 0) {
    if (is_stale(folder, mine.c_str())) {
      remove_entry(folder, mine);
      return taken;
    }
    ::renameat2(folder, mine.c_str(), folder, lock, RENAME_EXCHANGE);
    ::unlinkat(folder, mine.c_str(), 0);
    ::close(taken.fd);
    return {};
  }
  const int exchange_error = errno;
  if (exchange_unsupported(exchange_error)) return take_over_by_renames(folder, mine, taken);
  if (exchange_error == ENOENT) {
    // Released meanwhile: our file may take the free name, if nobody else did.
    const bool placed = ::linkat(folder, mine.c_str(), folder, lock, 0) == 0;
    ::unlinkat(folder, mine.c_str(), 0);
    if (placed) return taken;
  } else {
    ::unlinkat(folder, mine.c_str(), 0);
  }
  ::close(taken.fd);
  return {};
}

// Renews the file's time every few seconds until stopped, so a hold that
// waits on something without a bound of its own (a keyring unlock prompt)
// never looks left behind. It ends with the process, so a crashed holder's
// file still goes stale.
class Keeper {
 public:
  explicit Keeper(int fd)
      : m_thread([this, fd](std::stop_token stop) {
          std::unique_lock guard(m_mutex);
          for (;;) {
            m_wake.wait_for(guard, stop, DeviceLock::kKeepFresh, [] { return false; });
            if (stop.stop_requested()) return;
            ::futimens(fd, nullptr);
          }
        }) {}
  ~Keeper() {
    m_thread.request_stop();
    m_thread.join();
  }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::jthread m_thread;
};

}  // namespace

// What a hold is made of; shared with the list of this process's holds, so
// an exit can release them while their owners are still at work.
struct DeviceLock::Hold {
  std::mutex mutex;
  FolderHandle folder;
  int fd = -1;  // the lock file, kept open: it says which file is ours
  std::atomic<bool> held{false};
  std::unique_ptr<Keeper> keeper;

  ~Hold() {
    if (fd >= 0) ::close(fd);
  }

  // The file at the lock's name is the one we made and keep open: while it
  // is open its inode number cannot pass to another file.
  bool still_ours() const {
    struct stat mine {};
    struct stat named {};
    if (fd < 0 || ::fstat(fd, &mine) != 0) return false;
    if (::fstatat(folder.fd(), kFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return same_file(mine, named);
  }

  // Takeovers swap files under the folder lock, so the check and the delete
  // are one step for them. Called with mutex held.
  void end() {
    if (!held) return;
    // Without a turn the file stays; it goes stale with no keeper to renew it.
    const FolderTurn turn(folder.fd(), Clock::now() + kTurnWait);
    if (turn.held && still_ours()) ::unlinkat(folder.fd(), kFileName, 0);
    held = false;
  }
};

namespace {

struct HoldList {
  std::mutex mutex;
  std::vector<std::weak_ptr<DeviceLock::Hold>> holds;
};

// Never destroyed: a hold may end while static destructors run.
HoldList& hold_list() {
  static auto* list = new HoldList;
  return *list;
}

void remember(const std::shared_ptr<DeviceLock::Hold>& hold) {
  HoldList& list = hold_list();
  std::lock_guard guard(list.mutex);
  std::erase_if(list.holds, [](const auto& weak) { return weak.expired(); });
  list.holds.push_back(hold);
}

}  // namespace

std::expected<DeviceLock, LockError> DeviceLock::acquire(const std::filesystem::path& dir,
                                                         std::chrono::milliseconds timeout) {
  auto folder = open_signin_folder(dir, true);
  if (!folder) return std::unexpected(LockError{LockError::Kind::Io, folder.error()});
  // Made before any file is, so nothing after a successful create can fail.
  auto hold = std::make_shared<Hold>();
  remember(hold);
  const std::string value = std::to_string(::getpid()) + " " + random_hex(16) + "\n";
  const auto start = Clock::now();
  for (;;) {
    Taken taken = create_private(folder->fd(), kFileName, value);
    if (taken.fd < 0 && errno != EEXIST) {
      return std::unexpected(LockError{LockError::Kind::Io, std::strerror(errno)});
    }
    if (taken.fd < 0 && is_stale(folder->fd(), kFileName)) {
      // When another process won the takeover, or the file cannot be moved,
      // the time-out below still ends the wait.
      taken = take_over(folder->fd(), value, start + timeout);
    }
    if (taken.fd >= 0) {
      DeviceLock lock;
      lock.m_path = dir / kFileName;
      lock.m_value = value;
      hold->folder = std::move(*folder);
      hold->fd = taken.fd;
      hold->held = true;
      try {
        hold->keeper = std::make_unique<Keeper>(taken.fd);
      } catch (const std::exception&) {
        // No thread to spare: the hold still works, renewed before each step
        // by its holder, and confirmed before each write.
      }
      lock.m_hold = std::move(hold);
      return lock;
    }
    if (Clock::now() - start >= timeout) {
      return std::unexpected(LockError{LockError::Kind::Busy, {}});
    }
    std::this_thread::sleep_for(kPoll);
  }
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    m_path = std::move(other.m_path);
    m_value = std::move(other.m_value);
    m_hold = std::move(other.m_hold);
  }
  return *this;
}

bool DeviceLock::held() const { return m_hold && m_hold->held; }

void DeviceLock::touch() {
  if (held()) ::futimens(m_hold->fd, nullptr);
}

bool DeviceLock::confirm() {
  if (!m_hold) return false;
  std::lock_guard guard(m_hold->mutex);
  if (!m_hold->held) return false;
  // In turn with takeovers, which swap a live file out and back for a moment.
  const FolderTurn turn(m_hold->folder.fd(), Clock::now() + kTurnWait);
  if (!turn.held || !m_hold->still_ours()) return false;
  ::futimens(m_hold->fd, nullptr);
  return true;
}

void DeviceLock::release() {
  if (!m_hold) return;
  std::shared_ptr<Hold> hold = std::move(m_hold);
  std::lock_guard guard(hold->mutex);
  hold->keeper.reset();
  hold->end();
}

void DeviceLock::release_all_held() {
  std::vector<std::shared_ptr<Hold>> holds;
  {
    HoldList& list = hold_list();
    std::lock_guard guard(list.mutex);
    for (const auto& weak : list.holds) {
      if (auto hold = weak.lock()) holds.push_back(std::move(hold));
    }
  }
  for (const auto& hold : holds) {
    std::lock_guard guard(hold->mutex);
    hold->end();
  }
}

}  // namespace lumora::shared_signin
