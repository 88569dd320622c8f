// A closed window leaves nothing of its own behind: its GTK window, web view,
// user-content manager, offscreen window and listeners are all released, for
// a window shown from the start and for one closed while still hidden.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/host/forked_app.h"

namespace {

using lumora::host::App;

struct Watched {
  std::string label;
  // Cleared by GObject when each object is finalized.
  GObject* window = nullptr;
  GObject* toplevel = nullptr;  // the offscreen window of a hidden one
  GObject* view = nullptr;
  GObject* content = nullptr;
  std::weak_ptr<int> listener;
};

struct Run {
  App* app = nullptr;
  std::vector<lumora::host::Window> windows;
  std::vector<Watched> watched{{"shown"}, {"hidden"}, {"keep"}};
  int loads = 0;
};

Run& run() {
  static Run r;
  return r;
}

void end() { lumora::host::exit_app(*run().app, ::testing::Test::HasFailure() ? 1 : 0); }

void watch(GObject* object, GObject*& slot) {
  slot = object;
  g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&slot));
}

void check_released() {
  for (int i = 0; i < 2; ++i) {
    const Watched& w = run().watched[i];
    SCOPED_TRACE(w.label);
    EXPECT_EQ(w.window, nullptr) << "GTK window kept";
    EXPECT_EQ(w.toplevel, nullptr) << "offscreen window kept";
    EXPECT_EQ(w.view, nullptr) << "web view kept";
    EXPECT_EQ(w.content, nullptr) << "user-content manager kept";
    EXPECT_TRUE(w.listener.expired()) << "listener kept";
  }
  // The window still open keeps what it has.
  EXPECT_NE(run().watched[2].content, nullptr);
  EXPECT_FALSE(run().watched[2].listener.expired());
  end();
}

void close_all_but_the_last() {
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(lumora::host::close_window(run().windows[i]).has_value());
  run().windows = {run().windows[2]};  // no handle of the closed ones stays
  // Finalizing a web view waits for nothing of ours; give GTK a few turns.
  g_timeout_add(1000, [](gpointer) -> gboolean {
    check_released();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && ++run().loads == 3) close_all_but_the_last();
}

lumora::host::Status build(App& app) {
  run().app = &app;
  for (Watched& w : run().watched) {
    lumora::host::WindowDesc desc;
    desc.label = w.label;
    desc.app_page = "index.html";
    desc.width = 300;
    desc.height = 200;
    desc.visible = w.label != "hidden";
    desc.background = std::array<std::uint8_t, 4>{20, 30, 40, 255};
    auto built = lumora::host::build_window(app, desc);
    if (!built) return std::unexpected(built.error());
    run().windows.push_back(*built);
    (void)lumora::host::with_platform_webview(*built, [&w](GtkWindow* window, WebKitWebView* view) {
      watch(G_OBJECT(window), w.window);
      watch(G_OBJECT(view), w.view);
      watch(G_OBJECT(webkit_web_view_get_user_content_manager(view)), w.content);
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (top != GTK_WIDGET(window)) watch(G_OBJECT(top), w.toplevel);
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    });
    // A listener holding a handle of its own window, as the shell's do.
    auto token = std::make_shared<int>(0);
    w.listener = token;
    (void)lumora::host::on_window_event(*built, [token, self = *built](lumora::host::WindowEvent) {});
  }
  g_timeout_add(30000, [](gpointer) -> gboolean {
    ADD_FAILURE() << "the pages did not load (" << run().loads << ")";
    end();
    return G_SOURCE_REMOVE;
  }, nullptr);
  return {};
}

TEST(WindowLifetime, ClosedWindowReleasesWhatItHeld) {
  lumora::testing_support::run_app_in_child("window-lifetime", build);
}

}  // namespace
