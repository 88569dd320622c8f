#include "shared-signin/src/net/device_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <stddef.h>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/shared-signin/support.h"
#include "tests/shared-signin/syscall_stall.h"

namespace {

using namespace std::chrono_literals;
using lumora::shared_signin::DeviceLock;
using lumora::shared_signin::LockError;
using lumora::test::ChildSpec;
using lumora::test::read_file;
using lumora::test::set_age;
using lumora::test::TempDir;
namespace fs = std::filesystem;

void append_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const std::string text = line + "\n";
  (void)::write(fd, text.data(), text.size());
  ::close(fd);
}

bool age_file(const fs::path& file, std::chrono::seconds age) {
  timespec then{};
  ::clock_gettime(CLOCK_REALTIME, &then);
  then.tv_sec -= age.count();
  const timespec times[2] = {then, then};
  return ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<ino_t> inode_of(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  return info.st_ino;
}

// One line per check on standard output: "<what>: ok" or "<what>: FAILED".
void report(const char* what, bool ok) {
  std::printf("%s: %s\n", what, ok ? "ok" : "FAILED");
  std::fflush(stdout);
}

// Takes, releases and takes over the lock in dir, where the holder's value
// cannot be written (or not whole): the file it created is still its own.
void hold_without_value(const fs::path& dir, const std::function<void()>& before_taking,
                        const std::function<void()>& after_taking) {
  before_taking();
  auto lock = DeviceLock::acquire(dir, 0ms);
  after_taking();
  report("taken", lock.has_value());
  if (!lock) return;
  report("value not written whole", read_file(dir / "device.lock") != lock->value());
  lock->release();
  report("released", !fs::exists(dir / "device.lock"));
  before_taking();
  auto again = DeviceLock::acquire(dir, 0ms);
  after_taking();
  report("taken again at once", again.has_value());
  if (!again) return;

  // A takeover of a hold that looks left behind: the first holder's release
  // must spare the new holder's file, which holds no value either.
  age_file(dir / "device.lock", 25s);
  before_taking();
  auto taker = DeviceLock::acquire(dir, 0ms);
  after_taking();
  report("stale hold taken over", taker.has_value());
  if (!taker) return;
  const auto takers_file = inode_of(dir / "device.lock");
  again->release();
  report("old holder spares the new holder's file", takers_file && inode_of(dir / "device.lock") == takers_file);
  report("still held", !DeviceLock::acquire(dir, 0ms).has_value());
  taker->release();
  report("new holder's release frees it", !fs::exists(dir / "device.lock"));
  report("free afterwards", DeviceLock::acquire(dir, 0ms).has_value());
}

// This process in a mount namespace of its own (a user namespace too when not
// root), so the full file system is seen by it alone.
bool own_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Fills the file system that holds dir until nothing more fits.
bool fill_up(const fs::path& dir) {
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, 'x');
  for (;;) {
    if (::write(fd, block.data(), block.size()) < 0) break;
  }
  while (::write(fd, "x", 1) == 1) {
  }
  ::close(fd);
  const int probe = ::open((dir / "probe").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const bool full = probe >= 0 && ::write(probe, "x", 1) < 0 && errno == ENOSPC;
  if (probe >= 0) ::close(probe);
  ::unlink((dir / "probe").c_str());
  return full;
}

// This process as on a file system without an atomic exchange of two names:
// renameat2 with RENAME_EXCHANGE answers EINVAL, as such a file system does.
bool without_rename_exchange() {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

void wait_for_file(const fs::path& file, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
}

// Started again as a child by the tests below: "contend" takes the lock a few
// times and records every hold; "hold" takes it and waits to be killed;
// "quiet" takes it and holds it 23 s without a touch; "full-disk" and
// "file-size" hold it where its value cannot be written.
const int g_child = [] {
  const char* mode = std::getenv("LOCK_CHILD");
  if (mode == nullptr) return 0;
  const fs::path dir = std::getenv("LOCK_DIR");
  const std::string trace = std::getenv("LOCK_TRACE") ? std::getenv("LOCK_TRACE") : "";
  if (std::string(mode) == "hold") {
    auto lock = DeviceLock::acquire(dir, 10s);
    append_line(trace, lock ? "held" : "failed");
    for (;;) ::pause();
  }
  if (std::string(mode) == "quiet") {
    auto lock = DeviceLock::acquire(dir, 10s);
    append_line(trace, lock ? "held" : "failed");
    std::this_thread::sleep_for(23s);
    std::_Exit(0);
  }
  if (std::string(mode) == "take") {
    // One acquire; "held" or "busy". A hold lasts until the file LOCK_GO
    // exists, when one is named.
    if (std::getenv("LOCK_NO_EXCHANGE") && !without_rename_exchange()) std::_Exit(77);
    auto lock = DeviceLock::acquire(dir, std::chrono::milliseconds(std::atoi(std::getenv("LOCK_TIMEOUT_MS"))));
    std::printf("%s\n", lock ? "held" : "busy");
    std::fflush(stdout);
    if (lock && std::getenv("LOCK_GO")) wait_for_file(std::getenv("LOCK_GO"), 60s);
    if (lock) lock->release();
    std::_Exit(0);
  }
  if (std::string(mode) == "take-release") {
    auto lock = DeviceLock::acquire(dir, 0ms);
    if (!lock) std::_Exit(1);
    lock->release();
    std::_Exit(0);
  }
  if (std::string(mode) == "no-thread") {
    // Thread exhaustion: no room left for another thread's stack.
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1u << 20);
    const rlimit tight{room, room};
    ::setrlimit(RLIMIT_AS, &tight);
    bool exhausted = false;
    try {
      std::thread([] {}).join();
    } catch (const std::system_error&) {
      exhausted = true;
    }
    report("no thread can start", exhausted);
    auto lock = DeviceLock::acquire(dir, 0ms);
    report("taken", lock.has_value());
    if (!lock) std::_Exit(0);
    report("confirmed", lock->confirm());
    lock->release();
    report("released", !fs::exists(dir / "device.lock"));
    std::_Exit(0);
  }
  if (std::string(mode) == "full-disk") {
    // Exit 77: this machine gives no mount namespace or tmpfs.
    if (!own_mount_namespace()) std::_Exit(77);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) std::_Exit(77);
    const fs::path folder = dir / "pelko-signin-full";
    ::mkdir(folder.c_str(), 0700);
    report("file system full", fill_up(dir));
    hold_without_value(folder, [] {}, [] {});
    std::_Exit(0);
  }
  if (std::string(mode) == "file-size") {
    // A write past the limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit open_limit{};
    ::getrlimit(RLIMIT_FSIZE, &open_limit);
    rlimit tight = open_limit;
    tight.rlim_cur = 5;  // less than the value: only part of it is written
    hold_without_value(
        dir, [&] { ::setrlimit(RLIMIT_FSIZE, &tight); }, [&] { ::setrlimit(RLIMIT_FSIZE, &open_limit); });
    std::_Exit(0);
  }
  const int rounds = std::atoi(std::getenv("LOCK_ROUNDS"));
  const std::string inside = trace + ".inside";
  for (int i = 0; i < rounds; ++i) {
    auto lock = DeviceLock::acquire(dir, 60s);
    if (!lock) {
      append_line(trace, "failed");
      continue;
    }
    // Only one holder may be inside at a time.
    const int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    append_line(trace, fd >= 0 ? "in" : "overlap");
    std::this_thread::sleep_for(2ms);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(inside.c_str());
    }
  }
  std::_Exit(0);
}();

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void run_contenders(const fs::path& dir, const fs::path& trace, int processes, int rounds) {
  std::vector<pid_t> pids;
  for (int i = 0; i < processes; ++i) {
    ChildSpec spec{{lumora::test::self_exe()},
                   {{"LOCK_CHILD", "contend"},
                    {"LOCK_DIR", dir.string()},
                    {"LOCK_TRACE", trace.string()},
                    {"LOCK_ROUNDS", std::to_string(rounds)}}};
    pids.push_back(lumora::test::start_child(spec, "/dev/null", "/dev/null"));
  }
  for (const pid_t pid : pids) EXPECT_EQ(lumora::test::wait_child(pid, 120s), 0);
  const auto lines = lines_of(read_file(trace));
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(processes * rounds));
  for (const auto& line : lines) EXPECT_EQ(line, "in");
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST(DeviceLock, HeldFileWithAValueOfItsOwn) {
  TempDir dir;
  const fs::path folder = dir / "pelko-signin-test";
  auto lock = DeviceLock::acquire(folder, 3s);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), folder / "device.lock");
  const std::string content = read_file(folder / "device.lock");
  EXPECT_TRUE(content.starts_with(std::to_string(::getpid()) + " ")) << content;
  EXPECT_TRUE(content.ends_with("\n"));
  EXPECT_GT(content.size(), std::to_string(::getpid()).size() + 16);

  // Not re-entrant: a second acquire in the same process waits like any other.
  auto second = DeviceLock::acquire(folder, 0ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, LockError::Kind::Busy);

  lock->release();
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(fs::exists(folder / "device.lock"));
  lock->release();  // idempotent
  EXPECT_TRUE(DeviceLock::acquire(folder, 0ms));
  EXPECT_FALSE(fs::exists(folder / "device.lock"));  // released when dropped
}

TEST(DeviceLock, WaiterGetsTheLockOnceItIsReleased) {
  TempDir dir;
  auto first = DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(first);
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    first->release();
  });
  auto second = DeviceLock::acquire(dir.path(), 3s);
  releaser.join();
  EXPECT_TRUE(second);
}

TEST(DeviceLock, Staleness) {
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool taken;
  };
  const Case cases[] = {
      {"19 s old: held", 19s, false},
      {"21 s old: left behind", 21s, true},
      {"an hour in the future: held", -3600s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lumora::test::write_file(dir / "device.lock", "1 other\n");
    set_age(dir / "device.lock", c.age);
    auto lock = DeviceLock::acquire(dir.path(), 0ms);
    EXPECT_EQ(lock.has_value(), c.taken);
    if (lock) {
      EXPECT_NE(read_file(dir / "device.lock"), "1 other\n");
    } else {
      EXPECT_EQ(lock.error().kind, LockError::Kind::Busy);
      EXPECT_EQ(read_file(dir / "device.lock"), "1 other\n");
    }
    // No private file of the takeover is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
  }
}

TEST(DeviceLock, TouchKeepsALongHoldAndReleaseSparesAnotherHoldersFile) {
  TempDir dir;
  auto lock = DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(lock);
  set_age(dir / "device.lock", 25s);
  lock->touch();
  EXPECT_FALSE(DeviceLock::acquire(dir.path(), 0ms));

  // Without a touch the hold looks left behind and is taken over; the first
  // holder's release then must not remove the new holder's file.
  set_age(dir / "device.lock", 25s);
  auto taker = DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(taker);
  const std::string takers_value = read_file(dir / "device.lock");
  EXPECT_EQ(takers_value, taker->value());
  lock->release();
  EXPECT_EQ(read_file(dir / "device.lock"), takers_value);
  EXPECT_FALSE(DeviceLock::acquire(dir.path(), 0ms));
}

TEST(DeviceLock, FolderThatCannotBeMadeIsAnIoError) {
  TempDir dir;
  lumora::test::write_file(dir / "file", "x");
  const auto lock = DeviceLock::acquire(dir / "file" / "pelko-signin-x", 3s);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(lock.error().text.empty());
}

std::string all_ok(const char* const* checks, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += std::string(checks[i]) + ": ok\n";
  return text;
}

// A process stopped in the middle of its turn on the folder (a takeover, a
// release or a confirmation) holds the folder lock meanwhile: the others give
// up at their time-out ("busy") instead of waiting for it to resume.
TEST(DeviceLock, TurnHeldByAStoppedProcessMakesOthersBusyNotStuck) {
  ::alarm(20);
  TempDir dir;
  auto holder = DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(holder);
  set_age(dir / "device.lock", 25s);
  const int turn = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(turn, LOCK_EX), 0);
  const auto waiter = DeviceLock::acquire(dir.path(), 300ms);
  ASSERT_FALSE(waiter);
  EXPECT_EQ(waiter.error().kind, LockError::Kind::Busy);
  EXPECT_FALSE(holder->confirm()) << "a write went ahead without its turn";
  ::close(turn);
  EXPECT_TRUE(holder->confirm());
  ::alarm(0);
}

// An exit that cannot wait any longer releases the holds of its process;
// their holders, still at work, then confirm nothing and release nothing more.
TEST(DeviceLock, ExitReleasesHoldsStillAtWork) {
  TempDir dir;
  auto working = DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(working);
  DeviceLock::release_all_held();
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  EXPECT_FALSE(working->confirm());
  auto next = DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(next);
  working->release();
  EXPECT_TRUE(next->confirm()) << "the first holder's release removed the next one's lock";
}

// A hold whose value cannot be written whole is still released, and never
// another holder's: on a full file system (a 64 KiB tmpfs, filled, in the
// child's own mount namespace) and under a file size limit that cuts the
// value short (SIGXFSZ ignored).
TEST(DeviceLock, UnwrittenValueHoldIsReleasedAndNeverAnotherHolders) {
  struct Case {
    const char* mode;
    const char* folder;
    const char* first_check;  // what the child checks before it takes the lock
  };
  bool no_namespace = false;
  for (const Case& c : {Case{"full-disk", "mnt", "file system full"}, Case{"file-size", "locks", nullptr}}) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    if (std::string_view(c.mode) == "full-disk") fs::create_directories(dir / c.folder);
    const auto result = lumora::test::run_child(
        {{lumora::test::self_exe()}, {{"LOCK_CHILD", c.mode}, {"LOCK_DIR", (dir / c.folder).string()}, {"LOCK_TRACE", ""}}});
    if (result.exit_code == 77) {
      no_namespace = true;  // the other case still runs
      continue;
    }
    std::vector<const char*> checks;
    if (c.first_check) checks.push_back(c.first_check);
    for (const char* check : {"taken", "value not written whole", "released", "taken again at once",
                              "stale hold taken over", "old holder spares the new holder's file",
                              "still held", "new holder's release frees it", "free afterwards"}) {
      checks.push_back(check);
    }
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, all_ok(checks.data(), checks.size())) << result.err;
  }
  if (no_namespace) GTEST_SKIP() << "no mount namespace with tmpfs here";
}

// A holder that waits longer than 20 s in one step (a keyring unlock prompt)
// without touching the file: its hold stays fresh, so nobody takes it over.
TEST(DeviceLock, HoldWaitingLongerThanTheStaleTimeStaysFresh) {
  TempDir dir;
  const fs::path folder = dir / "locks";
  const fs::path ready = dir / "ready";
  ChildSpec quiet{{lumora::test::self_exe()},
                  {{"LOCK_CHILD", "quiet"}, {"LOCK_DIR", folder.string()}, {"LOCK_TRACE", ready.string()}}};
  const pid_t pid = lumora::test::start_child(quiet, "/dev/null", "/dev/null");
  for (int i = 0; i < 1000 && read_file(ready).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(read_file(ready), "held\n");
  std::this_thread::sleep_for(21500ms);
  ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the holder ended early";
  struct stat info {};
  ASSERT_EQ(::stat((folder / "device.lock").c_str(), &info), 0);
  EXPECT_LT(std::time(nullptr) - info.st_mtime, 20);
  EXPECT_FALSE(DeviceLock::acquire(folder, 0ms)) << "taken over while its holder waited";
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the holder ended before the check";
  EXPECT_EQ(lumora::test::wait_child(pid, 30s), 0);
  // The holder ended without releasing: the keeping stopped with it.
  EXPECT_TRUE(fs::exists(folder / "device.lock"));
}

TEST(DeviceLock, TenProcessesNeverHoldItTogether) {
  TempDir dir;
  run_contenders(dir / "locks", dir / "trace", 10, 10);
}

TEST(DeviceLock, StaleLockOfAKilledHolderIsTakenOverByOneAtATime) {
  TempDir dir;
  const fs::path folder = dir / "locks";
  const fs::path ready = dir / "ready";
  ChildSpec holder{{lumora::test::self_exe()},
                   {{"LOCK_CHILD", "hold"}, {"LOCK_DIR", folder.string()}, {"LOCK_TRACE", ready.string()}}};
  const pid_t pid = lumora::test::start_child(holder, "/dev/null", "/dev/null");
  for (int i = 0; i < 1000 && read_file(ready).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(read_file(ready), "held\n");
  ::kill(pid, SIGKILL);
  lumora::test::wait_child(pid, 10s);
  ASSERT_TRUE(fs::exists(folder / "device.lock"));
  EXPECT_TRUE(read_file(folder / "device.lock").starts_with(std::to_string(pid) + " "));

  // While fresh, the dead holder's file still blocks.
  EXPECT_FALSE(DeviceLock::acquire(folder, 0ms));
  // 20 s later (its time moved back instead of waiting), ten waiters race for
  // the takeover and still hold it one at a time.
  set_age(folder / "device.lock", 21s);
  run_contenders(folder, dir / "trace", 10, 3);
}

ChildSpec taker(const fs::path& folder, int timeout_ms, const std::optional<fs::path>& go = std::nullopt,
                bool no_exchange = false) {
  ChildSpec spec{{lumora::test::self_exe()},
                 {{"LOCK_CHILD", "take"}, {"LOCK_DIR", folder.string()}, {"LOCK_TIMEOUT_MS", std::to_string(timeout_ms)}}};
  if (go) spec.set_env["LOCK_GO"] = go->string();
  if (no_exchange) spec.set_env["LOCK_NO_EXCHANGE"] = "1";
  return spec;
}

std::string wait_for_output(const fs::path& out, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (read_file(out).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  return read_file(out);
}

std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

// A live holder whose file looked left behind (it stalled) renews it while a
// waiter is in the middle of taking it over: the holder keeps the lock, and at
// no step of the takeover does the lock's name stand empty for a third
// process. Also where the file system has no atomic exchange.
TEST(DeviceLock, LiveHolderThatRenewsDuringATakeoverKeepsIt) {
  for (const bool no_exchange : {false, true}) {
    SCOPED_TRACE(no_exchange ? "without RENAME_EXCHANGE" : "with RENAME_EXCHANGE");
    TempDir dir;
    const fs::path folder = dir / "locks";
    auto holder = DeviceLock::acquire(folder, 0ms);
    ASSERT_TRUE(holder);
    set_age(folder / "device.lock", 25s);
    lumora::test::StalledChild waiter(taker(folder, 0, std::nullopt, no_exchange), dir / "out", dir / "err");
    if (!waiter.can_trace()) GTEST_SKIP() << "no ptrace here";
  ASSERT_TRUE(waiter.run_to_name_change("device.lock")) << read_file(dir / "err");
    holder->touch();
    int step = 0;
    do {
      ++step;
      // Looked at, not taken: a release of a lock taken here would wait for
      // the stopped waiter's turn on the folder.
      EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "device.lock"))) << "the lock stood free at step " << step;
    } while (waiter.run_to_name_change("device.lock"));
    const int code = waiter.wait(30s);
    if (code == 77) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(dir / "out"), "busy\n");
    EXPECT_TRUE(holder->confirm());
    EXPECT_EQ(read_file(folder / "device.lock"), holder->value());
    holder->release();
    EXPECT_EQ(entries_in(folder), 0u);
  }
}

// A holder stalls inside its release, its file checked and about to be
// deleted, long enough to look left behind; a waiter comes meanwhile. The
// release must never delete the file of whoever holds the lock next.
TEST(DeviceLock, StalledReleaseNeverDeletesTheNextHoldersFile) {
  TempDir dir;
  const fs::path folder = dir / "locks";
  lumora::test::StalledChild releasing(
      {{lumora::test::self_exe()}, {{"LOCK_CHILD", "take-release"}, {"LOCK_DIR", folder.string()}}}, dir / "out1",
      dir / "err1");
  if (!releasing.can_trace()) GTEST_SKIP() << "no ptrace here";
  ASSERT_TRUE(releasing.run_to_name_change("device.lock")) << read_file(dir / "err1");
  set_age(folder / "device.lock", 25s);
  const pid_t next = lumora::test::start_child(taker(folder, 10000, dir / "go"), dir / "out2", dir / "err2");
  wait_for_output(dir / "out2", 1500ms);
  releasing.let_go();
  EXPECT_EQ(releasing.wait(30s), 0);
  EXPECT_EQ(wait_for_output(dir / "out2", 10s), "held\n");
  EXPECT_FALSE(DeviceLock::acquire(folder, 0ms)) << "the stalled release deleted the next holder's file";
  lumora::test::write_file(dir / "go", "");
  EXPECT_EQ(lumora::test::wait_child(next, 30s), 0);
  EXPECT_EQ(entries_in(folder), 0u);
}

// Two waiters judge the same left-behind lock; one stalls right after. The
// other's takeover and the stalled one's must not both succeed.
TEST(DeviceLock, TwoWaitersOfOneStaleLockTakeItOneAtATime) {
  TempDir dir;
  const fs::path folder = dir / "locks";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  lumora::test::write_file(folder / "device.lock", "1 other\n");
  set_age(folder / "device.lock", 25s);
  lumora::test::StalledChild stalled(taker(folder, 3000, dir / "go"), dir / "out1", dir / "err1");
  if (!stalled.can_trace()) GTEST_SKIP() << "no ptrace here";
  ASSERT_TRUE(stalled.run_to_name_change("device.lock")) << read_file(dir / "err1");
  const pid_t other = lumora::test::start_child(taker(folder, 3000, dir / "go"), dir / "out2", dir / "err2");
  wait_for_output(dir / "out2", 1500ms);
  stalled.let_go();
  const std::string outcomes = wait_for_output(dir / "out1", 10s) + wait_for_output(dir / "out2", 10s);
  EXPECT_TRUE(outcomes == "held\nbusy\n" || outcomes == "busy\nheld\n") << outcomes;
  lumora::test::write_file(dir / "go", "");
  EXPECT_EQ(stalled.wait(30s), 0);
  EXPECT_EQ(lumora::test::wait_child(other, 30s), 0);
  EXPECT_EQ(entries_in(folder), 0u);
}

// Whatever else is left under the lock's name (a folder, a FIFO, a link) is
// only looked at, never opened: fresh it counts as held, left behind it is
// taken over and removed, and no private name of the takeover stays.
TEST(DeviceLock, LeftBehindEntryOfAnyKind) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"symbolic link", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  ::alarm(60);  // an open that blocks on the FIFO would hang here
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path lock = dir / "device.lock";
    c.make(lock);
    EXPECT_FALSE(DeviceLock::acquire(dir.path(), 0ms)) << "fresh";
    set_age(lock, 25s);
    auto taken = DeviceLock::acquire(dir.path(), 0ms);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    EXPECT_EQ(entries_in(dir.path()), 1u);
    taken->release();
    EXPECT_EQ(entries_in(dir.path()), 0u);
  }
  ::alarm(0);
}

// When no thread can be started for keeping the hold fresh, the lock is still
// taken and released, and nothing ends the process.
TEST(DeviceLock, HoldWithoutAKeeperThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs address space of its own for a thread";
#endif
  TempDir dir;
  const auto result = lumora::test::run_child(
      {{lumora::test::self_exe()}, {{"LOCK_CHILD", "no-thread"}, {"LOCK_DIR", (dir / "locks").string()}}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "no thread can start: ok\ntaken: ok\nconfirmed: ok\nreleased: ok\n") << result.err;
}

}  // namespace
