/*
 * Runs small shell scripts as real child processes to check program lookup, output capture,
 * limits, cancellation and reaping. Tests write their scripts into a fresh folder, point PATH at
 * it and start them by bare name. A script that leaves processes behind writes their pids to a
 * file, which the test reads back before it watches /proc to see whether they ended. PATH and the
 * working directory belong to the whole test process, so the fixture saves both before a test and
 * puts them back after it.
 */
#include "host/process.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumora::host::CaptureLimits;
using lumora::host::find_program;
using lumora::host::new_command;

// A process that has ended: gone, or a zombie its parent has not reaped yet.
bool ended(int pid) {
  // The stat line begins with the pid, the name in parentheses and the state letter, as in "123
  // (sleep) S". Splitting at white space finds the state because the names used here, such as
  // sleep and fake, hold no space.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, comm, state;
  return !(stat >> pid_text >> comm >> state) || state == "Z";
}

bool ends_soon(int pid) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// The pids a fake wrote to a file, once the file is whole (written as
// "file.part", then moved).
std::vector<int> pids_in(const fs::path& file) {
  // Waits up to about 10 s (400 times 25 ms). If the file does not come, the stream below fails to
  // open and the result is empty, which a caller can tell by the count.
  for (int attempt = 0; attempt < 400 && !fs::exists(file); ++attempt) std::this_thread::sleep_for(25ms);
  std::ifstream in(file);
  std::vector<int> pids;
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// Shell text that writes the pids given to `file`, whole.
std::string write_pids(const fs::path& file, const std::string& pids) {
  // A move within one folder is a rename, so a reader finds either no file or the complete one.
  // The pids stay outside the single quotes so that the shell expands $$ and $!.
  return "echo " + pids + " > '" + file.string() + ".part'; mv '" + file.string() + ".part' '" + file.string() + "'";
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumora-process-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "cwd");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // Comes before the removal because a test may have made dir_/cwd the working directory.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // The unnamed stream closes at the end of its statement, so the script is complete and no longer
  // open for writing when it is run; Linux refuses to execute a file that is still open for
  // writing. An existing script of that name is replaced, which the loops over cases rely on.
  fs::path script(const fs::path& where, const std::string& name, const std::string& body) {
    fs::path p = where / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  fs::path dir_;
  std::string old_path_;
  fs::path old_cwd_;
};

TEST_F(ProcessTest, LookupUsesOnlyAbsolutePathEntries) {
  // A program of that name in the working directory must never be found,
  // whether PATH names it as "", "." or a relative folder.
  script(dir_ / "cwd", "reg", "echo planted");
  fs::current_path(dir_ / "cwd");
  for (const char* path : {"", ".", ":", "cwd", "::/nonexistent", "./"}) {
    SCOPED_TRACE(path);
    ::setenv("PATH", path, 1);
    EXPECT_FALSE(find_program("reg").has_value());
    EXPECT_FALSE(lumora::host::run_and_capture(new_command("reg")).has_value());
  }
  ::unsetenv("PATH");
  // The planted reg is still in the working directory, so this also shows that the fallback does
  // not look there.
  EXPECT_FALSE(find_program("reg").has_value());  // falls back to the system folders
  EXPECT_TRUE(find_program("sh").has_value());
}

TEST_F(ProcessTest, CapturesOutputArgvAndExitCode) {
  // printf repeats its format for each argument, so the bars mark where one ends and an empty
  // argument shows as "||". The commands here are built into the shell, so PATH needs no system
  // folders.
  script(dir_ / "bin", "fake", "printf '%s|' \"$@\"; echo err >&2; exit 3");
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  auto out = lumora::host::run_and_capture(
      new_command("fake").arg("a b").arg("-x").arg("").arg("'\"$HOME\"'"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->out, "a b|-x||'\"$HOME\"'|");
  EXPECT_EQ(out->err, "err\n");
  EXPECT_EQ(out->status, 3);
  auto status = lumora::host::run_and_wait(new_command("fake"));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 3);
}

TEST_F(ProcessTest, ProgramThatCannotStartGivesTheSystemsError) {
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  std::ofstream(dir_ / "plain.bin") << "not a program";
  fs::permissions(dir_ / "plain.bin", fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    std::string program;
    const char* error;
  } cases[] = {
      {"no-such-program", "No such file or directory"},
      {(dir_ / "missing.bin").string(), "No such file or directory"},
      {(dir_ / "plain.bin").string(), "Permission denied"},  // a download never made executable
      {(dir_ / "bin").string(), "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto out = lumora::host::run_and_wait(new_command(c.program));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.error);
  }
}

TEST_F(ProcessTest, NulInProgramOrArgumentIsRefusedNeverCut) {
  // Each text, cut at its NUL, would name something that runs: the fake
  // program, or the fake with fewer or shorter arguments.
  const fs::path starts = dir_ / "starts.log";
  // The log is appended to, one line per run, so a start that should not happen leaves a trace and
  // a second run would add a second line.
  const fs::path fake = script(dir_ / "bin", "fake", "printf '%s|' \"$@\" >> '" + starts.string() + "'; echo >> '" +
                                                         starts.string() + "'");
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  using namespace std::string_literals;
  // The s suffix makes a literal a std::string that keeps the bytes after its NUL; as a plain C
  // string it would already end there. Expected messages count arguments from 1, after the program
  // name, and give the position instead of the text.
  const struct {
    const char* what;
    lumora::host::Command command;
    std::string error;
  } cases[] = {
      {"bare name", new_command("fake\0-gone"s), "the program name holds a NUL character"},
      {"path", new_command(fake.string() + "\0/../../gone"s), "the program name holds a NUL character"},
      {"NUL alone", new_command("\0"s), "the program name holds a NUL character"},
      {"first argument", new_command("fake").arg("/p/app.exe\0/../gone"s), "argument 1 of fake holds a NUL character"},
      {"later argument", new_command("fake").arg("-x").arg("pass\0word"s),
       "argument 2 of fake holds a NUL character"},
      {"trailing NUL", new_command("fake").arg("a").arg("b").arg("c\0"s), "argument 3 of fake holds a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto waited = lumora::host::run_and_wait(c.command);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error(), c.error);
    auto captured = lumora::host::run_and_capture(c.command);
    ASSERT_FALSE(captured.has_value());
    EXPECT_EQ(captured.error(), c.error);
    auto spawned = lumora::host::spawn_process(c.command);
    ASSERT_FALSE(spawned.has_value());
    EXPECT_EQ(spawned.error(), c.error);
  }
  EXPECT_FALSE(find_program("fake\0x"s).has_value());
  EXPECT_FALSE(fs::exists(starts)) << "started: " << std::ifstream(starts).rdbuf();
  // The same fake runs once its texts are whole.
  ASSERT_TRUE(lumora::host::run_and_wait(new_command("fake").arg("a b").arg("")).has_value());
  std::ifstream log(starts);
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line, "a b||");
  EXPECT_FALSE(std::getline(log, line));
}

TEST_F(ProcessTest, DetachedChildrenAreReaped) {
  script(dir_ / "bin", "quick", "exit 0");
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  std::vector<int> pids;
  for (int i = 0; i < 20; ++i) {
    auto pid = lumora::host::spawn_process(new_command("quick"));
    ASSERT_TRUE(pid.has_value()) << pid.error();
    pids.push_back(*pid);
  }
  // A reaped child has no /proc entry left; a zombie keeps one with state Z.
  auto zombies = [&] {
    int count = 0;
    for (int pid : pids) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string pid_text, comm, state;
      if (stat >> pid_text >> comm >> state) count += state == "Z";
    }
    return count;
  };
  int left = -1;
  for (int attempt = 0; attempt < 100 && left != 0; ++attempt) {
    // The pause comes before the count because a child that has not exited yet is no zombie either
    // and would pass for reaped. The loop allows about 5 s in all.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = zombies();
  }
  EXPECT_EQ(left, 0);
}

// Past a limit the child and what it started are ended, and the run fails
// with the reason.
TEST_F(ProcessTest, CaptureEndsAChildPastALimitWithItsGroup) {
  ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  const fs::path pids = dir_ / "pids";
  CaptureLimits limits;
  limits.max_bytes = 1 << 20;
  limits.time_limit = 2s;
  const std::string too_much = "fake was ended: more than 1048576 bytes of output";
  const struct {
    const char* what;
    // In the third case the output stops at 3000000 bytes but the child lives on, so the limit
    // must act while output is read; a check at the child's end would report the 2 s limit
    // instead.
    std::string then;
    std::string error;
  } cases[] = {
      {"endless output", "yes", too_much},
      {"endless error output", "yes >&2", too_much},
      {"huge output that then stays open", "head -c 3000000 /dev/zero; sleep 3600", too_much},
      {"hung with its output open", "sleep 3600", "fake was ended: no end within 2 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(pids);
    // $$ is the script's own shell and $! the sleep it put in the background, hence two pids.
    script(dir_ / "bin", "fake", "sleep 3600 & " + write_pids(pids, "$$ $!") + "; " + c.then);
    auto out = lumora::host::run_and_capture(new_command("fake"), limits);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.error);
    const auto started = pids_in(pids);
    ASSERT_EQ(started.size(), 2u);
    for (int pid : started) EXPECT_TRUE(ends_soon(pid)) << "pid " << pid << " still runs";
  }
}

TEST_F(ProcessTest, CaptureKeepsOutputUpToItsBudget) {
  ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  // Each stream gets exactly 1048576 bytes, 2097152 together, and the run still succeeds: the
  // budget counts for each stream alone, and reaching it is not passing it.
  script(dir_ / "bin", "fake", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2");
  CaptureLimits limits;
  limits.max_bytes = 1 << 20;
  auto out = lumora::host::run_and_capture(new_command("fake"), limits);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->out.size(), 1u << 20);
  EXPECT_EQ(out->err.size(), 1u << 20);
  EXPECT_EQ(out->status, 0);
}

// The answer comes when the child exits, with what it printed, though a
// helper it left still holds its output: then what it left in its group is
// ended. A helper that let go of the output, alone, is left running.
TEST_F(ProcessTest, CaptureAnswersAtTheChildsExitThoughWhatItLeftHoldsTheOutput) {
  ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  const fs::path pids = dir_ / "pids";
  const std::string helper = "sleep 3600 >/dev/null 2>&1 & ";
  const struct {
    const char* what;
    std::string left;
    bool ended;
  } cases[] = {
      {"a helper holding the output", "sleep 3600 & " + helper, true},
      {"a helper without the output", helper, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(pids);
    // $! is the process started last, in both cases the sleep without the output. In the first
    // case its end therefore shows that the whole group was ended, not just the process holding
    // the output.
    script(dir_ / "bin", "fake", "printf 'listing'; " + c.left + write_pids(pids, "$!") + "; exit 4");
    // Were the holder waited for, the time limit would fail the run.
    auto out = lumora::host::run_and_capture(new_command("fake"));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->out, "listing");
    EXPECT_EQ(out->status, 4);
    const auto started = pids_in(pids);
    ASSERT_EQ(started.size(), 1u);
    if (c.ended) {
      EXPECT_TRUE(ends_soon(started[0])) << "what the child left still runs";
    } else {
      EXPECT_FALSE(ended(started[0])) << "the helper was ended";
      ::kill(started[0], SIGKILL);
    }
  }
}

// Cancelled from another thread, or no longer wanted, the child and its
// group end; a run cancelled before it starts never starts.
TEST_F(ProcessTest, CaptureEndsWhenCancelledOrNoLongerWanted) {
  ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  const fs::path pids = dir_ / "pids";
  script(dir_ / "bin", "fake", "sleep 3600 & " + write_pids(pids, "$$ $!") + "; sleep 3600");

  std::unique_ptr<GCancellable, decltype(&g_object_unref)> cancel(g_cancellable_new(), g_object_unref);
  CaptureLimits cancelled;
  cancelled.cancel = cancel.get();
  std::thread canceller([&] {
    // Waiting for the pids makes the cancel arrive while the child and its sleep are running, not
    // before the start.
    const auto started = pids_in(pids);
    g_cancellable_cancel(cancel.get());
    for (int pid : started) EXPECT_TRUE(ends_soon(pid)) << "pid " << pid << " still runs";
  });
  auto out = lumora::host::run_and_capture(new_command("fake"), cancelled);
  // Joined before any ASSERT, which could leave the test early and destroy a thread still
  // joinable, ending the program.
  canceller.join();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "fake was ended: cancelled");

  fs::remove(pids);
  out = lumora::host::run_and_capture(new_command("fake"), cancelled);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "fake was not started: cancelled");
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(pids)) << "started although cancelled";

  CaptureLimits unwanted;
  // Turns false once the child has written its pids, so the run starts normally and is ended
  // midway.
  unwanted.still_wanted = [&] { return !fs::exists(pids); };
  out = lumora::host::run_and_capture(new_command("fake"), unwanted);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "fake was ended: nobody waits for its output");
  for (int pid : pids_in(pids)) EXPECT_TRUE(ends_soon(pid)) << "pid " << pid << " still runs";
}

TEST_F(ProcessTest, CurrentExePathIsThisBinary) {
  auto path = lumora::host::current_exe_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

TEST_F(ProcessTest, ChildrenSeeOnlyAbsolutePathEntries) {
  script(dir_ / "bin", "show-path", "printf '%s' \"$PATH\"");
  ::setenv("PATH", (std::string(".::cwd:") + (dir_ / "bin").string() + ":/usr/bin:").c_str(), 1);
  // PATH splits into ".", "", "cwd", the bin folder, "/usr/bin" and ""; the two absolute entries
  // are left, in their order.
  auto out = lumora::host::run_and_capture(new_command("show-path"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->out, (dir_ / "bin").string() + ":/usr/bin");
}

}  // namespace
