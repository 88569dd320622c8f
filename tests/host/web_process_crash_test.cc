// A window whose web process crashes gets its page back: at once after a
// first crash, after a wait when it crashes again soon after, and never once
// the window is closed. The crash is real: the test kills the window's web
// process, a child of the application.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "tests/host/forked_app.h"

namespace {

using lumora::host::App;
using Clock = std::chrono::steady_clock;

struct Run {
  App* app = nullptr;
  lumora::host::Window window;
  int loads = 0;
  Clock::time_point killed;
  std::function<void()> on_load;
};

Run& run() {
  static Run r;
  return r;
}

void end() { lumora::host::exit_app(*run().app, ::testing::Test::HasFailure() ? 1 : 0); }

// Kills the application's web processes (the one window has one); how many.
int kill_web_processes() {
  int killed = 0;
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state, ppid;
    if (!(stat >> pid >> comm >> state >> ppid) || ppid != parent) continue;
    if (comm.rfind("(WebKitWebProces", 0) != 0) continue;
    if (::kill(std::stoi(pid), SIGKILL) == 0) ++killed;
  }
  run().killed = Clock::now();
  return killed;
}

double seconds_since_kill() {
  return std::chrono::duration<double>(Clock::now() - run().killed).count();
}

void after(guint ms, std::function<void()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }, new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  ++run().loads;
  if (auto next = std::exchange(run().on_load, nullptr)) next();
}

lumora::host::Status build(App& app, std::function<void()> first_load) {
  run().app = &app;
  lumora::host::WindowDesc desc;
  desc.label = "main";
  desc.app_page = "index.html";
  desc.width = 300;
  desc.height = 200;
  auto built = lumora::host::build_window(app, desc);
  if (!built) return std::unexpected(built.error());
  run().window = *built;
  (void)lumora::host::with_platform_webview(*built, [](GtkWindow*, WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  });
  run().on_load = std::move(first_load);
  after(60000, [] {
    ADD_FAILURE() << "the test did not end (" << run().loads << " loads)";
    end();
  });
  return {};
}

TEST(WebProcessCrash, ReloadsAtOnceThenWaitsWhenItCrashesAgainSoon) {
  lumora::testing_support::run_app_in_child("crash-backoff", [](App& app) {
    return build(app, [] {
      ASSERT_GE(kill_web_processes(), 1);
      // The first crash: the page comes back at once.
      run().on_load = [] {
        EXPECT_LT(seconds_since_kill(), 8.0);
        ASSERT_GE(kill_web_processes(), 1);
        // Again within a minute: no reload for a while, then one.
        after(6000, [] { EXPECT_EQ(run().loads, 2) << "reloaded without waiting"; });
        run().on_load = [] {
          EXPECT_GE(seconds_since_kill(), 9.5);
          EXPECT_EQ(run().loads, 3);
          end();
        };
      };
    });
  });
}

TEST(WebProcessCrash, ClosedWindowDropsItsWaitingReload) {
  lumora::testing_support::run_app_in_child("crash-closed", [](App& app) {
    // Another window keeps the application running once "main" is closed.
    lumora::host::WindowDesc other;
    other.label = "other";
    other.load_later = true;
    if (auto built = lumora::host::build_window(app, other); !built) return lumora::host::Status(std::unexpected(built.error()));
    // A reload of a closed window would be a critical warning at least.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    return build(app, [] {
      ASSERT_GE(kill_web_processes(), 1);
      run().on_load = [] {
        ASSERT_GE(kill_web_processes(), 1);
        // Closed while its reload waits: the wait's end finds nothing to do.
        after(500, [] {
          EXPECT_TRUE(lumora::host::close_window(run().window).has_value());
          run().window = {};  // the last handle: the window's state goes now
        });
        after(12000, [] {
          EXPECT_EQ(run().loads, 2);
          end();
        });
      };
    });
  });
}

}  // namespace
