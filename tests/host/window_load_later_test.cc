// A window built with load_later is on screen without a page until its load
// is started, and then loads its page once.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "host/host.h"
#include "tests/host/forked_app.h"

namespace {

using lumora::host::App;

struct Run {
  App* app = nullptr;
  lumora::host::Window window;
  int finished = 0;
};

Run& run() {
  static Run r;
  return r;
}

void end(int code) { lumora::host::exit_app(*run().app, ::testing::Test::HasFailure() ? 1 : code); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  ++run().finished;
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
  // A second finish would come from a second load.
  g_timeout_add(400, [](gpointer) -> gboolean {
    EXPECT_EQ(run().finished, 1);
    end(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

lumora::host::Status build(App& app) {
  run().app = &app;
  lumora::host::WindowDesc desc;
  desc.label = "splash";
  desc.app_page = "index.html";
  desc.width = 300;
  desc.height = 200;
  desc.load_later = true;
  auto built = lumora::host::build_window(app, desc);
  if (!built) return std::unexpected(built.error());
  run().window = *built;
  EXPECT_EQ(lumora::host::is_window_visible(*built).value_or(false), true);
  (void)lumora::host::with_platform_webview(*built, [](GtkWindow*, WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  });
  // Nothing loads on its own, even once the event loop runs.
  g_timeout_add(500, [](gpointer) -> gboolean {
    auto address = lumora::host::page_url(run().window);
    EXPECT_FALSE(address.has_value()) << *address;
    EXPECT_EQ(run().finished, 0);
    EXPECT_TRUE(lumora::host::start_page_load(run().window).has_value());
    // Started already: nothing more happens.
    EXPECT_TRUE(lumora::host::start_page_load(run().window).has_value());
    return G_SOURCE_REMOVE;
  }, nullptr);
  g_timeout_add(20000, [](gpointer) -> gboolean {
    ADD_FAILURE() << "the page never finished loading";
    end(1);
    return G_SOURCE_REMOVE;
  }, nullptr);
  return {};
}

TEST(WindowLoadLater, ShownAtOnceAndLoadedOnlyWhenStarted) {
  lumora::testing_support::run_app_in_child("load-later", build);
}

}  // namespace
