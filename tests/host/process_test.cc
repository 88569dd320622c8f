#include "host/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using lumora::host::find_program;
using lumora::host::new_command;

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
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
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
  EXPECT_FALSE(find_program("reg").has_value());  // falls back to the system folders
  EXPECT_TRUE(find_program("sh").has_value());
}

TEST_F(ProcessTest, CapturesOutputArgvAndExitCode) {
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
  const fs::path fake = script(dir_ / "bin", "fake", "printf '%s|' \"$@\" >> '" + starts.string() + "'; echo >> '" +
                                                         starts.string() + "'");
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  using namespace std::string_literals;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = zombies();
  }
  EXPECT_EQ(left, 0);
}

TEST_F(ProcessTest, CurrentExePathIsThisBinary) {
  auto path = lumora::host::current_exe_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

TEST_F(ProcessTest, ChildrenSeeOnlyAbsolutePathEntries) {
  script(dir_ / "bin", "show-path", "printf '%s' \"$PATH\"");
  ::setenv("PATH", (std::string(".::cwd:") + (dir_ / "bin").string() + ":/usr/bin:").c_str(), 1);
  auto out = lumora::host::run_and_capture(new_command("show-path"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->out, (dir_ / "bin").string() + ":/usr/bin");
}

}  // namespace
