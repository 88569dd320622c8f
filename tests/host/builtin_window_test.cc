// Window, webview and monitor queries against real windows under X (Xvfb).
// The application runs in a child process, since its event loop ends the
// process; the child's checks decide its exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "context/app_context.h"
#include "host/internal/app_state.h"
#include "host/testing.h"
#include "tests/host/forked_app.h"

namespace {

using lumora::Json;
using lumora::host::App;
using lumora::host::Result;
using HostWindow = lumora::host::Window;

// The callback writes into a local through a reference, so this works only for commands that
// answer before run_builtin_command returns. A command that leaves the callback uncalled comes
// back as the error "no answer".
Result<Json> ask(App& app, const HostWindow& window, const std::string& key, Json args = Json::object()) {
  std::optional<Result<Json>> answer;
  auto call = lumora::host::make_invoke(
      key, std::move(args), [&answer](Result<Json> got) { answer = std::move(got); }, window, &app);
  // A false return records a failure but does not stop the helper, so the caller still gets a
  // Result to compare.
  EXPECT_TRUE(lumora::host::detail::run_builtin_command(call)) << key;
  if (!answer) return std::unexpected<std::string>("no answer");
  return *answer;
}

// On an error this records a failure and hands back the text "<error>", so a comparison with the
// expected value fails as well and the remaining checks still run.
Json answer_of(App& app, const HostWindow& window, const std::string& key, Json args = Json::object()) {
  auto answer = ask(app, window, key, std::move(args));
  EXPECT_TRUE(answer) << key << ": " << answer.error();
  return answer ? *answer : Json("<error>");
}

// ASSERT_FALSE returns from this helper alone, so the caller goes on with its next check. Only a
// part of the message is matched, which leaves the rest of the wording free.
void expect_error(App& app, const HostWindow& window, const std::string& key, Json args,
                  const std::string& part) {
  // args is copied rather than moved because the failure message below still prints it.
  auto answer = ask(app, window, key, args);
  ASSERT_FALSE(answer) << key << " " << args.dump() << " answered " << answer->dump();
  EXPECT_NE(answer.error().find(part), std::string::npos) << key << ": " << answer.error();
}

Json size(long long w, long long h) { return Json{{"width", w}, {"height", h}}; }
Json point(long long x, long long y) { return Json{{"x", x}, {"y", y}}; }

// State shared by the setup, the signal handlers and the checks. The handlers are connected with a
// null user pointer, so they reach the application and its windows through this. The app pointer
// does not own the application.
struct Windows {
  App* app = nullptr;
  HostWindow main, top, hidden;
};

// The X screen in its own pixels; defined at the end, away from Xlib's macros.
std::pair<long long, long long> x_screen_size(GdkDisplay* display);

// Filled by build_windows, which runs in the forked child; the parent process never sets its own
// copy.
Windows& windows() {
  static Windows w;
  return w;
}

void check_main_window(App& app, const HostWindow& main) {
  EXPECT_EQ(answer_of(app, main, "plugin:window|title"), "Query test");
  // The scale comes from GDK_SCALE, set by the test before the child starts; the pixel values
  // below are logical values times 2.
  EXPECT_EQ(answer_of(app, main, "plugin:window|scale_factor"), 2);
  // 400x300 logical at scale 2, moved to (50, 60) before it was shown.
  EXPECT_EQ(answer_of(app, main, "plugin:window|inner_size"), size(800, 600));
  // 50 * 2 = 100 and 60 * 2 = 120.
  EXPECT_EQ(answer_of(app, main, "plugin:window|inner_position"), point(100, 120));
  // Only bounds are checked, since a frame may add to the inner 800 x 600. The fallback 0 makes a
  // missing field fail.
  Json outer = answer_of(app, main, "plugin:window|outer_size");
  EXPECT_GE(outer.value("width", 0), 800);
  EXPECT_GE(outer.value("height", 0), 600);
  Json outer_at = answer_of(app, main, "plugin:window|outer_position");
  // The frame may start left of or above the content, never right of or below it. The fallback
  // 1000 is over both bounds, so a missing coordinate fails.
  EXPECT_LE(outer_at.value("x", 1000), 100);
  EXPECT_LE(outer_at.value("y", 1000), 120);
  EXPECT_EQ(answer_of(app, main, "plugin:webview|webview_size"), size(800, 600));
  // Measured from the window, not the screen: the window itself stands at (100, 120) while its
  // view is at (0, 0).
  EXPECT_EQ(answer_of(app, main, "plugin:webview|webview_position"), point(0, 0));

  const std::pair<const char*, bool> flags[] = {
      {"is_visible", true},      {"is_resizable", true},      {"is_decorated", true},
      {"is_closable", true},     {"is_enabled", true},        {"is_maximizable", true},
      {"is_minimizable", true},  {"is_maximized", false},     {"is_minimized", false},
      {"is_fullscreen", false},  {"is_always_on_top", false},
  };
  for (const auto& [name, expected] : flags) {
    EXPECT_EQ(answer_of(app, main, std::string("plugin:window|") + name), expected) << name;
  }
  // Only the type is checked, as nothing in the setup settles which window holds the focus.
  EXPECT_TRUE(answer_of(app, main, "plugin:window|is_focused").is_boolean());
}

// The calls still come from the main window; the label argument picks the window they ask about.
void check_other_windows_by_label(App& app, const HostWindow& main) {
  Json top = {{"label", "private-top"}};
  EXPECT_EQ(answer_of(app, main, "plugin:window|is_always_on_top", top), true);
  EXPECT_EQ(answer_of(app, main, "plugin:window|is_resizable", top), false);
  // The setup turns off only resizable, so a window that cannot be resized must also report that
  // it cannot be maximized.
  EXPECT_EQ(answer_of(app, main, "plugin:window|is_maximizable", top), false);
  EXPECT_EQ(answer_of(app, main, "plugin:window|is_decorated", top), false);
  // 300 x 240 logical at scale 2.
  EXPECT_EQ(answer_of(app, main, "plugin:window|inner_size", top), size(600, 480));

  // Never shown: its view renders offscreen at the window's size.
  Json hidden = {{"label", "pelko-battle-hidden"}};
  EXPECT_EQ(answer_of(app, main, "plugin:window|is_visible", hidden), false);
  // No title is set for this window, and that reads as an empty text, not as an error.
  EXPECT_EQ(answer_of(app, main, "plugin:window|title", hidden), "");
  EXPECT_EQ(answer_of(app, main, "plugin:window|inner_size", hidden), size(640, 480));
  EXPECT_EQ(answer_of(app, main, "plugin:window|outer_size", hidden), size(640, 480));
  EXPECT_EQ(answer_of(app, main, "plugin:webview|webview_size", hidden), size(640, 480));

  // Array comparison depends on order, and this is the order of building. Sorting by label would
  // put "pelko-battle-hidden" before "private-top".
  EXPECT_EQ(answer_of(app, main, "plugin:window|get_all_windows"),
            Json::array({"main", "private-top", "pelko-battle-hidden"}));
  Json views = answer_of(app, main, "plugin:webview|get_all_webviews");
  // Stops here on a wrong count, since the next line indexes into the array.
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[1], (Json{{"label", "private-top"}, {"windowLabel", "private-top"}}));
}

void check_monitors(App& app, const HostWindow& main) {
  Json all = answer_of(app, main, "plugin:window|available_monitors");
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 1u);  // Xvfb has one screen
  const Json& monitor = all[0];
  for (const char* key : {"name", "size", "position", "workArea", "scaleFactor"}) {
    EXPECT_TRUE(monitor.contains(key)) << key;
  }
  GdkDisplay* display = gdk_display_get_default();
  auto [screen_w, screen_h] = x_screen_size(display);
  // x_screen_size gives 0 when the display is not an X11 one, and the comparisons below would then
  // mean nothing.
  ASSERT_GT(screen_w, 0);
  // Physical pixels are the X server's own.
  EXPECT_EQ(monitor["size"], size(screen_w, screen_h));
  EXPECT_EQ(monitor["position"], point(0, 0));
  EXPECT_EQ(monitor["scaleFactor"], 2);
  // A panel may shrink the work area, so it is bounded by the screen width rather than equal to
  // it. The large fallback makes a missing width fail.
  EXPECT_LE(monitor["workArea"]["size"].value("width", 1 << 30), screen_w);

  EXPECT_EQ(answer_of(app, main, "plugin:window|primary_monitor"), monitor);
  EXPECT_EQ(answer_of(app, main, "plugin:window|current_monitor"), monitor);
  // The point is in physical pixels and may have a fraction.
  EXPECT_EQ(answer_of(app, main, "plugin:window|monitor_from_point", {{"x", 10}, {"y", 10.5}}), monitor);
  // The right edge is exclusive: on a screen 1280 wide, x = 1279 is on the monitor and x = 1280 is
  // not. A point off every monitor answers null, not an error.
  EXPECT_EQ(answer_of(app, main, "plugin:window|monitor_from_point", {{"x", screen_w - 1}, {"y", 0}}),
            monitor);
  EXPECT_EQ(answer_of(app, main, "plugin:window|monitor_from_point", {{"x", screen_w}, {"y", 0}}), Json());
  EXPECT_EQ(answer_of(app, main, "plugin:window|monitor_from_point", {{"x", -1}, {"y", 5}}), Json());

  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // GDK takes logical coordinates here, while the query answers physical ones: (30, 40) becomes
  // (60, 80).
  gdk_device_warp(pointer, gdk_display_get_default_screen(display), 30, 40);
  EXPECT_EQ(answer_of(app, main, "plugin:window|cursor_position"), point(60, 80));
}

void check_theme(App& app, const HostWindow& main) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_EQ(answer_of(app, main, "plugin:window|theme"), "dark");
  // The dark preference has to be cleared first, otherwise it would hide what the theme name
  // contributes. From here on the name alone decides, so "Adwaita-dark" below turns the answer
  // dark by itself.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita",
               nullptr);
  EXPECT_EQ(answer_of(app, main, "plugin:window|theme"), "light");
  g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
  EXPECT_EQ(answer_of(app, main, "plugin:window|theme"), "dark");
}

void check_errors(App& app, const HostWindow& main) {
  expect_error(app, main, "plugin:window|title", {{"label", 5}}, "expected a string");
  expect_error(app, main, "plugin:window|title", {{"label", "nobody"}},
               "plugin:window|title: no window labelled \"nobody\"");
  expect_error(app, main, "plugin:webview|webview_size", {{"label", std::string(300, 'm')}},
               "longer than 256 bytes");
  // A default-constructed window stands for no window, and without a label the query falls back to
  // the caller.
  expect_error(app, HostWindow(), "plugin:window|inner_size", Json::object(),
               "the calling window is not available");
  // These keys are still taken by run_builtin_command, which ask checks; the refusal arrives as
  // the answer.
  expect_error(app, main, "plugin:window|activity_name", Json::object(), "does not offer");
  expect_error(app, main, "plugin:window|scene_identifier", Json::object(), "does not offer");
  expect_error(app, main, "plugin:webview|internal_toggle_devtools", Json::object(),
               "does not offer developer tools");
  expect_error(app, main, "plugin:window|monitor_from_point", {{"y", 2}}, "`x` is missing");
  // A text holding digits is not converted to a number.
  expect_error(app, main, "plugin:window|monitor_from_point", {{"x", "1"}, {"y", 2}},
               "expected a number");
  // 1e12 has the right type, so this reaches the range check rather than the type check.
  expect_error(app, main, "plugin:window|monitor_from_point", {{"x", 1}, {"y", 1e12}},
               "`y` is not a screen coordinate");
}

// A closed window fails in two ways: its old handle says it is closed, while its label is simply
// unknown to other callers. It also leaves the list of windows.
void check_closed_window(App& app, const HostWindow& main, const HostWindow& hidden) {
  ASSERT_TRUE(lumora::host::close_window(hidden));
  expect_error(app, hidden, "plugin:window|title", Json::object(), "the window is closed");
  expect_error(app, main, "plugin:window|title", {{"label", "pelko-battle-hidden"}},
               "no window labelled");
  EXPECT_EQ(answer_of(app, main, "plugin:window|get_all_windows"),
            Json::array({"main", "private-top"}));
}

// Every window carries the product's 16 x 16 icon from the context.
void check_window_icon(const Windows& w) {
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_NE(icons, nullptr) << "no default window icon";
  auto* icon = GDK_PIXBUF(icons->data);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 16);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 16);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  // Frees the list cells only; the icons in it still belong to GTK.
  g_list_free(icons);
  // A null icon on the window itself means that GTK falls back to the default list checked above.
  auto shown = lumora::host::with_platform_webview(w.main, [](GtkWindow* window, WebKitWebView*) {
    EXPECT_EQ(gtk_window_get_icon(window), nullptr) << "a window of its own icon hides the default";
  });
  EXPECT_TRUE(shown.has_value());
}

// Closing the hidden window comes last because the earlier checks still query it by label. A
// failed ASSERT leaves only its own check function, so the exit code is taken from the failures of
// the whole run.
void run_queries() {
  Windows& w = windows();
  App& app = *w.app;
  check_window_icon(w);
  check_main_window(app, w.main);
  check_other_windows_by_label(app, w.main);
  check_monitors(app, w.main);
  check_theme(app, w.main);
  check_errors(app, w.main);
  // A command with nothing to report answers null.
  EXPECT_EQ(answer_of(app, w.main, "plugin:window|internal_toggle_maximize",
                      {{"label", "private-top"}}),
            Json());
  check_closed_window(app, w.main, w.hidden);
  lumora::host::exit_app(app, ::testing::Test::HasFailure() ? 1 : 0);
}

// The flag is set before the checks run, so a further finished load, even one during them, cannot
// start them twice.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool done = false;
  if (event == WEBKIT_LOAD_FINISHED && !done) {
    done = true;
    run_queries();
  }
}

// Without this exit a page that fails to load would not be reported as the cause. FALSE lets other
// handlers see the signal too.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  ADD_FAILURE() << "the test page " << uri << " did not load: " << error->message;
  lumora::host::exit_app(*windows().app, 1);
  return FALSE;
}

// Runs as the child's setup. All three windows are stored before it returns, because the checks
// started by the main window's load use them; the first error ends the setup.
lumora::host::Status build_windows(App& app) {
  Windows& w = windows();
  w.app = &app;
  lumora::host::WindowDesc main;
  main.label = "main";
  main.app_page = "index.html";
  main.title = "Query test";
  main.width = 400;
  main.height = 300;
  // Kept hidden so that the window can be moved and its signals connected before show_window at
  // the end.
  main.visible = false;
  auto built = lumora::host::build_window(app, main);
  if (!built) return std::unexpected(built.error());
  w.main = *built;
  auto placed = lumora::host::with_platform_webview(w.main, [](GtkWindow* window, WebKitWebView* view) {
    gtk_window_move(window, 50, 60);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  });
  if (!placed) return placed;

  lumora::host::WindowDesc top;
  top.label = "private-top";
  top.app_page = "index.html";
  top.width = 300;
  top.height = 240;
  top.always_on_top = true;
  top.resizable = false;
  top.decorated = false;
  top.focus = false;
  built = lumora::host::build_window(app, top);
  if (!built) return std::unexpected(built.error());
  w.top = *built;

  lumora::host::WindowDesc hidden;
  hidden.label = "pelko-battle-hidden";
  hidden.app_page = "index.html";
  hidden.width = 320;
  hidden.height = 240;
  hidden.visible = false;
  built = lumora::host::build_window(app, hidden);
  if (!built) return std::unexpected(built.error());
  w.hidden = *built;
  return lumora::host::show_window(w.main);
}

// The variable is set in the parent before the fork, and the child inherits it.
TEST(BuiltinWindowQueries, AnswerFromRealWindows) {
  ::setenv("GDK_SCALE", "2", 1);  // read by the child's GTK at start
  lumora::testing_support::run_app_in_child("window", build_windows);
}

}  // namespace

#include <gdk/gdkx.h>

namespace {
// Reads the size from the X server, which knows nothing of GDK_SCALE, so it is an independent
// measure for the monitor query. Any other kind of display gives {0, 0}.
std::pair<long long, long long> x_screen_size(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return {0, 0};
  Display* x = gdk_x11_display_get_xdisplay(display);
  return {DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x))};
}
}  // namespace
