// Runs a real application (windows, web views, event loop) in a forked child,
// so GTK state never leaks between test processes and a hang or crash there
// is one failed test. The child prints its own failures; its exit code is the
// verdict.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "context/app_context.h"
#include "host/host.h"

namespace lumora::testing_support {

namespace fs = std::filesystem;

[[noreturn]] inline void run_app_child(const fs::path& scratch, std::function<host::Status(host::App&)> setup,
                                       std::function<void()> prepare) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  host::AppConfig config{context::build_app_context(context::EmbeddedAssetTable::build()),
                         [](host::Invoke) { return false; }, std::move(setup)};
  config.prepare = std::move(prepare);
  auto status = host::run_app(std::move(config));
  ADD_FAILURE() << "run_app: " << status.error();
  std::fflush(stdout);
  std::_Exit(2);
}

// `setup` runs in the child on its main thread; it builds windows or starts
// the checks, which end the application with exit code 0 when all passed.
inline void run_app_in_child(const std::string& name, std::function<host::Status(host::App&)> setup,
                             std::function<void()> prepare = {}) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under an X server, e.g. xvfb-run -a";
  fs::path scratch = fs::temp_directory_path() / ("lumora-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  std::fflush(stdout);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) run_app_child(scratch, std::move(setup), std::move(prepare));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The web view's network process may still be writing there; leftovers are harmless.
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  ASSERT_TRUE(WIFEXITED(status)) << "the application ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures the application printed above";
}

}  // namespace lumora::testing_support
