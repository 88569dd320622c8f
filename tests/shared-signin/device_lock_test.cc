#include "shared-signin/src/net/device_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "tests/shared-signin/support.h"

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

// Started again as a child by the tests below: "contend" takes the lock a few
// times and records every hold; "hold" takes it and waits to be killed.
const int g_child = [] {
  const char* mode = std::getenv("LOCK_CHILD");
  if (mode == nullptr) return 0;
  const fs::path dir = std::getenv("LOCK_DIR");
  const std::string trace = std::getenv("LOCK_TRACE");
  if (std::string(mode) == "hold") {
    auto lock = DeviceLock::acquire(dir, 10s);
    append_line(trace, lock ? "held" : "failed");
    for (;;) ::pause();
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

}  // namespace
