// What exit does with a catalogue download or install still in flight. Exit
// begins once per process, so each case runs its calls and the exit in a
// child process and writes what it saw to a file the test reads.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "host/exit_hold.h"
#include "src/tolvar/catalogue_download.h"
#include "src/tolvar/tolvar_commands.h"
#include "tests/tolvar/download_test_support.h"

namespace lumora::tolvar {
namespace {

using testing::base64;
using testing::call_body;
namespace fs = std::filesystem;

class ExitWorkTest : public ::testing::Test {
 protected:
  fs::path folder() const { return sandbox_.tmp() / "pelko-tolvar"; }

  // Runs `body` in a child process with a detached application that holds a
  // catalogue download; gives back the lines the body wrote.
  std::string in_child(const std::function<void(host::App&, std::ostream&)>& body) {
    const fs::path out = sandbox_.root() / "child.txt";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
      auto app = host::new_detached_app(context::AppContext{});
      host::manage_state(*app, std::make_shared<CatalogueDownload>());
      std::ostringstream lines;
      body(*app, lines);
      std::ofstream(out) << lines.str();
      ::_exit(0);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && done == 0; ++i) {
      done = ::waitpid(child, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return "child hung: " + testing::read_file(out);
    }
    return testing::read_file(out);
  }

  testing::DownloadSandbox sandbox_;
};

Json chunk_args(std::string_view bytes) { return {{"data", base64(bytes)}}; }

TEST_F(ExitWorkTest, PartialDownloadIsRemovedAndNoneBeginsOnceExitHasBegun) {
  const std::string seen = in_child([&](host::App& app, std::ostream& out) {
    call_body(pelko_tolvar_begin, "pelko_tolvar_begin", {{"filename", "part.exe"}, {"total", 9}}, &app);
    call_body(pelko_tolvar_chunk, "pelko_tolvar_chunk", chunk_args("abc"), &app);
    out << "before " << fs::exists(folder() / "part.exe") << "\n";
    host::finish_exit_work(std::chrono::seconds(5));
    out << "after " << fs::exists(folder() / "part.exe") << "\n";
    auto late = call_body(pelko_tolvar_begin, "pelko_tolvar_begin", {{"filename", "late.exe"}}, &app);
    out << "late " << (late ? late->dump() : late.error()) << " " << fs::exists(folder() / "late.exe") << "\n";
    out << "chunk " << call_body(pelko_tolvar_chunk, "pelko_tolvar_chunk", chunk_args("d"), &app).error() << "\n";
  });
  EXPECT_EQ(seen, "before 1\nafter 0\nlate the shell is closing 0\nchunk no download in progress\n");
}

// Exit waits for a running installer, up to its bound; either way the
// installer's file is gone when the process ends.
TEST_F(ExitWorkTest, RunningInstallerIsWaitedForUpToTheBound) {
  struct Case {
    const char* name;
    int installer_seconds;
    std::chrono::milliseconds bound;
    bool ended_before_exit;
  };
  const Case cases[] = {
      {"ends within the bound", 1, std::chrono::seconds(15), true},
      {"outlasts the bound", 5, std::chrono::milliseconds(300), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path ended = sandbox_.root() / "ended";
    const fs::path pid = sandbox_.root() / "cmd.pid";
    fs::remove(ended);
    fs::remove(sandbox_.argv_file("cmd"));
    // Its output let go at once: an installer left running holds no pipe of the test's.
    sandbox_.fake_program("cmd", 0, "",
                          "exec >/dev/null 2>&1; echo $$ > '" + pid.string() + "'; sleep " +
                              std::to_string(c.installer_seconds) + "; touch '" + ended.string() + "'");
    const std::string seen = in_child([&](host::App& app, std::ostream& out) {
      call_body(pelko_tolvar_begin, "pelko_tolvar_begin", {{"filename", "slow.exe"}}, &app);
      call_body(pelko_tolvar_chunk, "pelko_tolvar_chunk", chunk_args("MZ"), &app);
      testing::CallsInFlight calls(&app);
      calls.call(pelko_tolvar_install, "pelko_tolvar_install", Json::object());
      out << "started " << sandbox_.wait_until_ran("cmd") << "\n";
      host::finish_exit_work(c.bound);
      out << "ended " << fs::exists(ended) << "\n";
      out << "file " << fs::exists(folder() / "slow.exe") << "\n";
    });
    EXPECT_EQ(seen, std::string("started 1\nended ") + (c.ended_before_exit ? "1" : "0") + "\nfile 0\n");
    // An installer exit gave up on is still running; it goes with the case.
    if (const std::string left = testing::read_file(pid); !c.ended_before_exit && !left.empty()) {
      ::kill(std::stoi(left), SIGKILL);
    }
  }
}

}  // namespace
}  // namespace lumora::tolvar
