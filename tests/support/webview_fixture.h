// A real WebKitGTK web view in a GTK window, for tests that need a page.
// Needs a display: run under xvfb-run; without one the tests are skipped.
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace lumora::testing_support {

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
      GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    if (content_) g_object_unref(content_);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // A script for the top frame at document start, before the page's own.
  void add_script(const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  // Runs the main loop until done() holds; false when it never did within
  // the bound (a hang guard, not a timing check).
  bool run_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Loads a page as if served from base_uri and waits for it to finish.
  void load_html(const std::string& html, const char* base_uri) {
    finished_ = false;
    gulong id = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                   if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(self) = true;
                                 }),
                                 &finished_);
    webkit_web_view_load_html(view_, html.c_str(), base_uri);
    EXPECT_TRUE(run_until([&] { return finished_; }));
    g_signal_handler_disconnect(view_, id);
  }

  // The value of a script expression as text (its JSON for objects), or
  // "exception: ..." when it threw.
  std::string eval(const std::string& expression) {
    struct Pending {
      bool done = false;
      std::string text;
    } pending;
    std::string code = "(function(){ var v = (" + expression +
                       "); return typeof v === 'string' ? v : JSON.stringify(v); })()";
    webkit_web_view_evaluate_javascript(
        view_, code.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            p->text = text ? text : "";
            g_free(text);
            g_object_unref(value);
          } else {
            p->text = std::string("exception: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
          }
          p->done = true;
        },
        &pending);
    EXPECT_TRUE(run_until([&] { return pending.done; }));
    return pending.text;
  }

  // Waits until a script expression is true in the page.
  bool eval_until(const std::string& expression) {
    return run_until([&] { return eval("!!(" + expression + ")") == "true"; });
  }

  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool finished_ = false;
};

}  // namespace lumora::testing_support
