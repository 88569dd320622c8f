// The shell ends itself with code 0 after starting an update installer. This
// needs the real event loop, so the application runs in a child process (on
// the test's display).
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iomanip>

#include "src/update/self_update.h"
#include "src/update/update_download.h"
#include "tests/tolvar/download_test_support.h"

namespace lumora::update {
namespace {

using testing::base64;
namespace fs = std::filesystem;

double monotonic_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the three commands from inside the event loop, as the page would, and
// writes each answer (and the time the install was called) to `log`.
[[noreturn]] void run_shell_child(const fs::path& log) {
  host::AppConfig config;
  config.handler = [](host::Invoke) { return false; };
  config.setup = [log](host::App& app) -> host::Status {
    host::manage_state(app, std::make_shared<UpdateDownload>());
    host::post_to_event_loop([&app, log] {
      std::ofstream out(log);
      auto answer_to = [&](const char* name) {
        return [&out, name](host::Result<Json> result) {
          out << name << " " << (result ? result->dump() : "error " + result.error()) << "\n";
        };
      };
      commands::Body{pelko_update_begin}(host::make_invoke("pelko_update_begin", {{"filename", "lumora.deb"}},
                                                           answer_to("begin"), {}, &app));
      commands::Body{pelko_update_chunk}(
          host::make_invoke("pelko_update_chunk", {{"data", base64("package")}}, answer_to("chunk"), {}, &app));
      // Taken before the install starts the exit thread's wait, so that the
      // wait can only be longer than the time measured from here.
      const double installing = monotonic_seconds();
      commands::Body{pelko_update_install}(
          host::make_invoke("pelko_update_install", Json::object(), answer_to("install"), {}, &app));
      // Fixed-point: six significant digits of a clock hours past boot round
      // to a tenth of a second.
      out << "installing " << std::fixed << std::setprecision(6) << installing << "\n";
    });
    return {};
  };
  auto failed = host::run_app(std::move(config));
  std::ofstream(log, std::ios::app) << "run_app " << (failed ? "returned" : failed.error()) << "\n";
  ::_exit(3);
}

TEST(UpdateExit, ShellEndsWithCodeZeroAfterTheInstallerStarted) {
  testing::DownloadSandbox sandbox;
  sandbox.fake_program("xdg-open", 0);
  const fs::path log = sandbox.root() / "answers.txt";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) run_shell_child(log);

  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 600 && done == 0; ++i) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double ended = monotonic_seconds();
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the shell did not end; answers:\n" << testing::read_file(log);
  }
  const std::string answers = testing::read_file(log);
  ASSERT_TRUE(WIFEXITED(status)) << answers;
  EXPECT_EQ(WEXITSTATUS(status), 0) << answers;

  const std::string path = (sandbox.tmp() / "pelko-update" / "lumora.deb").string();
  EXPECT_NE(answers.find("begin \"" + path + "\"\n"), std::string::npos) << answers;
  EXPECT_NE(answers.find("chunk 7\n"), std::string::npos) << answers;
  EXPECT_NE(answers.find("install \"" + path + "\"\n"), std::string::npos) << answers;
  ASSERT_TRUE(sandbox.wait_until_ran("xdg-open"));
  EXPECT_EQ(sandbox.argv("xdg-open"), std::vector<std::string>{path});

  // A lower bound only: the exit thread sleeps at least this long.
  const auto at = answers.find("installing ");
  ASSERT_NE(at, std::string::npos) << answers;
  EXPECT_GE(ended - std::stod(answers.substr(at + 11)), 0.9);
}

}  // namespace
}  // namespace lumora::update
