#include "src/main/splash_watchdog.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "host/testing.h"
#include "src/gate/gate_commands.h"

namespace {

// Runs the watchdog on its own thread, as the setup hook does, while this
// thread serves the GLib main context that host operations are posted to.
// The detached application has no windows: show, focus and the splash lookup
// find nothing, and the watchdog still ends normally.
void run_watchdog() {
  auto app = lumora::host::new_detached_app({});
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    lumora::shell::splash_watchdog(lumora::host::Window{}, app.get());
    done = true;
  });
  while (!done) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  watchdog.join();
}

TEST(SplashWatchdogDeathTest, TimeLimitWithoutReadiness) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: page_ready unset
  EXPECT_EXIT(
      {
        run_watchdog();
        std::exit(lumora::gate::page_ready() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "splash: closed after 3[0-9]{4} ms \\(timeout\\)\n");
}

// The flag comes while the watchdog polls: the swap follows it, long before the
// 30 s limit. (The bound is far from both, so load cannot make it flaky.)
TEST(SplashWatchdogDeathTest, ReadinessDuringPollingEndsTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: page_ready unset
  EXPECT_EXIT(
      {
        std::thread late([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(2500));
          lumora::gate::mark_page_ready();
        });
        ::testing::internal::CaptureStderr();
        run_watchdog();
        late.join();
        std::string log = ::testing::internal::GetCapturedStderr();
        std::fputs(log.c_str(), stderr);
        std::smatch match;
        if (!std::regex_match(log, match, std::regex("splash: closed after ([0-9]+) ms \\(page ready\\)\n"))) {
          std::exit(1);
        }
        long ms = std::stol(match[1]);
        std::exit(ms >= 2500 && ms < 20000 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "page ready");
}

TEST(SplashWatchdog, ReadyPageWaitsForTheFirstWaitOnly) {
  lumora::gate::mark_page_ready();
  lumora::gate::mark_page_ready();  // a second report changes nothing
  ::testing::internal::CaptureStderr();
  run_watchdog();
  std::string log = ::testing::internal::GetCapturedStderr();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(log, match, std::regex("splash: closed after ([0-9]+) ms \\(page ready\\)\n")))
      << log;
  // No check comes before the first 1.5 s wait ends, and the first check ends it.
  EXPECT_GE(std::stol(match[1]), 1500);
  EXPECT_LT(std::stol(match[1]), 20000);
  EXPECT_TRUE(lumora::gate::page_ready());
}

}  // namespace
