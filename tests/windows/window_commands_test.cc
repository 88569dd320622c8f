// pelko_window_ctl and pelko_open_window on real windows under X (Xvfb, no
// window manager). The application runs in a child process, since its event
// loop ends the process; the child's checks decide its exit code. The checks
// call the commands from a worker thread, as the dispatcher's tasks do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "context/app_context.h"
#include "host/host.h"
#include "host/testing.h"
#include "tests/host/forked_app.h"
#include "src/windows/window_commands.h"

// Last: Xlib's macros (Status among them) would clash with the host's names.
#include <gdk/gdkx.h>
#undef Status

namespace lumora {
namespace {

using host::App;
using host::Window;

using Command = commands::Body;

// Runs a command and returns its answer in one step. The reply callback writes to a local by
// reference, so this works only with commands that answer before they return. If no answer has
// come by then, a failure is recorded and the caller gets the error "no answer" instead of an
// empty optional.
host::Result<Json> ask(Command command, App& app, const Window& window, Json args) {
  std::optional<host::Result<Json>> answer;
  command(host::make_invoke("window command", std::move(args),
                            [&](host::Result<Json> r) { answer = std::move(r); }, window, &app));
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(host::fail("no answer"));
}

// Success here means a result that holds JSON null; any other value fails too. The message prints
// the value or the error depending on which of the two the result holds.
void expect_null(const host::Result<Json>& answer, const std::string& what) {
  EXPECT_TRUE(answer.has_value() && answer->is_null())
      << what << ": " << (answer ? answer->dump() : answer.error());
}

// The assertion leaves only this helper, so the caller carries on after a failure. It must come
// first, because error() may be read only from a failed result.
void expect_error(const host::Result<Json>& answer, const std::string& text, const std::string& what) {
  ASSERT_FALSE(answer.has_value()) << what << " answered " << answer->dump();
  EXPECT_EQ(answer.error(), text) << what;
}

// Size of the web view widget itself, which is what the page gets, as GTK last allocated it.
struct Inner {
  int width = 0, height = 0;
  bool operator==(const Inner&) const = default;
};

Inner inner_size(const Window& window) {
  // Stays 0x0 when the host cannot hand out the view, as its result is ignored; no check wants
  // that size, so it counts as a mismatch.
  Inner size;
  (void)host::with_platform_webview(window, [&](GtkWindow*, WebKitWebView* view) {
    size = {gtk_widget_get_allocated_width(GTK_WIDGET(view)), gtk_widget_get_allocated_height(GTK_WIDGET(view))};
  });
  return size;
}

// The X server applies a size in its own time: poll, bounded.
void expect_inner_size(const Window& window, Inner wanted, const std::string& what) {
  Inner seen;
  // 500 tries with 20 ms between them, about ten seconds of sleep. A match returns at once;
  // otherwise the last size seen goes into a failure that does not stop the caller.
  for (int i = 0; i < 500; ++i) {
    seen = inner_size(window);
    if (seen == wanted) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << what << ": inner size " << seen.width << "x" << seen.height << ", wanted " << wanted.width
                << "x" << wanted.height;
}

// What xdotool, a separate X client, reads: the window as the screen has it.
std::string xdotool(const std::string& args) {
  std::string out;
  // Error output is dropped, and a command that cannot run yields an empty string. Callers
  // therefore see missing values, not an error.
  if (FILE* pipe = ::popen(("xdotool " + args + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// Position and size in screen pixels as the X server reports them. All zeros also stands for a
// failed reading.
struct Placed {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placed&) const = default;
};

std::string text_of(const Placed& p) {
  return std::to_string(p.width) + "x" + std::to_string(p.height) + " at " + std::to_string(p.x) + "," +
         std::to_string(p.y);
}

Placed placed_on_screen(const Window& window) {
  unsigned long xid = 0;
  (void)host::with_platform_webview(window, [&](GtkWindow* w, WebKitWebView*) {
    // A GTK window has a GdkWindow only once it is realized; before that the id stays 0.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) xid = gdk_x11_window_get_xid(gdk);
  });
  std::map<std::string, int> values;
  std::istringstream lines(xdotool("getwindowgeometry --shell " + std::to_string(xid)));
  for (std::string line; std::getline(lines, line);) {
    // Each line is a name and a number: "WIDTH=800" is cut at index 5 into the key "WIDTH" and the
    // value 800. Lines without "=" are skipped.
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  // A name that was not printed reads as 0 through operator[], so an incomplete answer fails the
  // comparison and expect_placed polls again.
  return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// The X server moves and sizes in its own time: poll, bounded.
void expect_placed(const Window& window, Placed wanted, const std::string& what) {
  Placed seen;
  for (int i = 0; i < 500; ++i) {
    seen = placed_on_screen(window);
    if (seen == wanted) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << what << ": " << text_of(seen) << ", wanted " << text_of(wanted);
}

std::string title_of(const Window& window) {
  std::string title;
  (void)host::with_platform_webview(window, [&](GtkWindow* w, WebKitWebView*) {
    const char* text = gtk_window_get_title(w);
    // GTK returns null for a window that never had a title, and a std::string must not be built
    // from null.
    title = text ? text : "";
  });
  return title;
}

// Reads the setting held by GTK, not what is drawn, so it gives an answer without a window
// manager.
bool decorated(const Window& window) {
  bool value = false;
  (void)host::with_platform_webview(window, [&](GtkWindow* w, WebKitWebView*) { value = gtk_window_get_decorated(w); });
  return value;
}

// The label doubles as the title and no minimum size is set, so the limits seen in later checks
// come from the commands. A failed build is recorded and gives an empty Window.
Window build(App& app, const std::string& label) {
  host::WindowDesc desc;
  desc.label = label;
  desc.app_page = "index.html";
  desc.title = label;
  desc.width = 800;
  desc.height = 600;
  auto built = host::build_window(app, desc);
  EXPECT_TRUE(built.has_value()) << built.error();
  return built.value_or(Window());
}

// One window goes through all the steps in order, and later steps rely on the state left by
// earlier ones. "close" has to come last, followed only by calls on the closed window.
void check_window_ctl(App& app) {
  // Keeps the program alive when "main" closes.
  build(app, "keeper");
  Window main = build(app, "main");
  expect_inner_size(main, {800, 600}, "built");

  // Arguments and the size they give. Missing sizes mean 1280x800, and 100x100 is raised to
  // 320x240. A null height counts as missing: it gives 800, not the 240 left by the case before.
  const Json sizes[][2] = {
      {Json{{"op", "size"}}, Json{{"width", 1280}, {"height", 800}}},
      {Json{{"op", "size"}, {"width", 100}, {"height", 100}}, Json{{"width", 320}, {"height", 240}}},
      {Json{{"op", "size"}, {"width", 900}, {"height", nullptr}}, Json{{"width", 900}, {"height", 800}}},
  };
  for (const auto& [args, wanted] : sizes) {
    expect_null(ask(windows::pelko_window_ctl, app, main, args), args.dump());
    expect_inner_size(main, {wanted["width"], wanted["height"]}, args.dump());
  }

  // The op must match exactly: other letter case, surrounding spaces and an empty name are all
  // refused with the same text.
  for (const char* op : {"Size", " size", "size ", "", "minimize"}) {
    expect_error(ask(windows::pelko_window_ctl, app, main, {{"op", op}}), "pelko_window_ctl: unknown op", op);
  }
  auto wrong_type = ask(windows::pelko_window_ctl, app, main, {{"op", "size"}, {"width", "wide"}});
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_NE(wrong_type.error().find("width"), std::string::npos) << wrong_type.error();
  // 900x800 is the last size that was accepted.
  expect_inner_size(main, {900, 800}, "after refused sizes");

  expect_null(ask(windows::pelko_window_ctl, app, main, {{"op", "frameless"}}), "frameless");
  // Read once without polling, so the command must have changed the setting by the time it
  // answers.
  EXPECT_FALSE(decorated(main));
  expect_null(ask(windows::pelko_window_ctl, app, main, {{"op", "framed"}}), "framed");
  EXPECT_TRUE(decorated(main));

  // Without a window manager these two may not show; "size" afterwards still sizes.
  expect_null(ask(windows::pelko_window_ctl, app, main, {{"op", "maximize"}}), "maximize");
  expect_null(ask(windows::pelko_window_ctl, app, main, {{"op", "fullscreen"}}), "fullscreen");
  expect_null(ask(windows::pelko_window_ctl, app, main, {{"op", "size"}, {"width", 1000}, {"height", 700}}),
              "size after fullscreen");
  expect_inner_size(main, {1000, 700}, "size after fullscreen");

  // Hidden first, so that "front" has to show the window and not just raise it.
  ASSERT_TRUE(host::hide_window(main));
  expect_null(ask(windows::pelko_window_ctl, app, main, {{"op", "front"}}), "front");
  EXPECT_EQ(host::is_window_visible(main), true);

  // An argument error does nothing, even for an op that ignores sizes.
  auto refused_close = ask(windows::pelko_window_ctl, app, main, {{"op", "close"}, {"width", "x"}});
  EXPECT_FALSE(refused_close.has_value());
  EXPECT_TRUE(host::find_window(app, "main").has_value());

  expect_null(ask(windows::pelko_window_ctl, app, main, {{"op", "close"}}), "close");
  // The lookup is not polled either: the label must be free as soon as "close" has answered.
  EXPECT_FALSE(host::find_window(app, "main").has_value());
  // On a closed window the answered errors are the host's.
  for (const char* op : {"size", "close", "front", "framed", "maximize"}) {
    // The handle outlives its window and is still passed as the caller; each op must answer with
    // an error.
    auto answer = ask(windows::pelko_window_ctl, app, main, {{"op", op}});
    ASSERT_FALSE(answer.has_value()) << op;
    EXPECT_FALSE(answer.error().empty());
  }
}

// Each "size" centres the window for the size it asked for, not for the size
// the window had before, growing and shrinking alike.
void check_size_centres(App& app) {
  build(app, "keeper");
  Window main = build(app, "main");
  expect_inner_size(main, {800, 600}, "built");
  int screen_w = 0, screen_h = 0;
  std::istringstream(xdotool("getdisplaygeometry")) >> screen_w >> screen_h;
  // Both values stay 0 when xdotool gives nothing, and every expected position below would then be
  // wrong.
  ASSERT_GT(screen_w, 0) << "xdotool getdisplaygeometry";
  // The first size equals the current one, so only the position can change. Centring 1500x900 by
  // the old 800x600 would put it 350 pixels too far right and 150 too low, which the exact
  // comparison catches.
  for (auto [w, h] : {std::pair(800, 600), std::pair(1500, 900), std::pair(640, 480), std::pair(1200, 1000)}) {
    std::string what = std::to_string(w) + "x" + std::to_string(h);
    expect_null(ask(windows::pelko_window_ctl, app, main, {{"op", "size"}, {"width", w}, {"height", h}}), what);
    expect_placed(main, {(screen_w - w) / 2, (screen_h - h) / 2, w, h}, what);
  }
  // A window with a minimum size, as "main" has, keeps it and is centred for it.
  host::WindowDesc desc;
  desc.label = "floored";
  desc.app_page = "index.html";
  desc.min_width = 480;
  desc.min_height = 360;
  auto floored = host::build_window(app, desc);
  ASSERT_TRUE(floored.has_value()) << floored.error();
  // The command raises 100x100 to 320x240, then the window's own minimum makes it 480x360.
  // Centring for 320x240 would be off by 80 and 60 pixels.
  expect_null(ask(windows::pelko_window_ctl, app, *floored, {{"op", "size"}, {"width", 100}, {"height", 100}}),
              "below the minimum");
  expect_placed(*floored, {(screen_w - 480) / 2, (screen_h - 360) / 2, 480, 360}, "below the minimum");
}

void check_open_window(App& app) {
  Window main = build(app, "main");
  ASSERT_TRUE(host::hide_window(main));
  const std::string panel = "https://app.pelko.test/app/lumora";

  // The caller is an empty Window, so the command has to work without one. Spaces, "/", "é" and
  // "!" are dropped from the label, leaving "pelko-battle-7". Width 300 is raised to 480, and the
  // missing height becomes 800.
  expect_null(ask(windows::pelko_open_window, app, {},
                  {{"url", panel + "/battle?x=1"}, {"label", "pelko-battle-7 / é!"}, {"width", 300}}),
              "open");
  auto battle = host::find_window(app, "pelko-battle-7");
  ASSERT_TRUE(battle.has_value());
  EXPECT_EQ(title_of(*battle), "پلکو");
  EXPECT_EQ(host::is_window_visible(*battle), true);
  expect_inner_size(*battle, {480, 800}, "opened");
  auto address = host::page_url(*battle);
  EXPECT_EQ(address.value_or(""), panel + "/battle?x=1");

  // The same label again: brought to the front, nothing else changes.
  std::size_t count = host::all_windows(app).size();
  // Address, title and width all differ from the open window's, so applying the title or width
  // would show in the checks below.
  expect_null(ask(windows::pelko_open_window, app, {},
                  {{"url", panel + "/other"}, {"label", "pelko-battle-7"}, {"title", "Other"}, {"width", 2000}}),
              "again");
  EXPECT_EQ(host::all_windows(app).size(), count);
  EXPECT_EQ(title_of(*battle), "پلکو");
  expect_inner_size(*battle, {480, 800}, "again");

  // "main" too; but a bad address is refused first.
  expect_error(ask(windows::pelko_open_window, app, {}, {{"url", "/app/x"}, {"label", "main"}}),
               "pelko_open_window: bad address", "bad address for main");
  // Still hidden, which shows that the address was refused before the label was looked at.
  EXPECT_EQ(host::is_window_visible(main), false);
  expect_null(ask(windows::pelko_open_window, app, {}, {{"url", panel}, {"label", "main"}}), "main");
  EXPECT_EQ(host::is_window_visible(main), true);
  EXPECT_EQ(host::all_windows(app).size(), count);

  // Without a label the window is called "pelko-game". An empty title is kept, unlike a missing
  // one, which gets the default. The missing width becomes 1280, and height 300 is raised to 360.
  expect_null(ask(windows::pelko_open_window, app, {}, {{"url", panel}, {"title", ""}, {"height", 300}}),
              "fallback label");
  auto game = host::find_window(app, "pelko-game");
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(title_of(*game), "");
  expect_inner_size(*game, {1280, 360}, "fallback label");

  // An address with another port than the panel's is opened too, and its host comes back in lower
  // case.
  expect_null(ask(windows::pelko_open_window, app, {}, {{"url", "https://APP.pelko.test:444/x"}, {"label", "private-x"}}),
              "other port");
  auto other_port = host::find_window(app, "private-x");
  ASSERT_TRUE(other_port.has_value());
  EXPECT_EQ(host::page_url(*other_port).value_or(""), "https://app.pelko.test:444/x");
}

App* g_app = nullptr;
// Kept at namespace scope because start_checks is passed as a plain function and can carry no
// state of its own.
std::function<void(App&)> g_checks;

// Returns at once so that the event loop can run while the worker calls the commands and polls.
// The thread is detached because exit_app, its last step, ends the process.
host::Status start_checks(App& app) {
  g_app = &app;
  std::thread([&app] {
    g_checks(app);
    // A failed ASSERT only leaves the check function, so this line is still reached. The exit code
    // is how the failures recorded in the child get out.
    host::exit_app(app, ::testing::Test::HasFailure() ? 1 : 0);
  }).detach();
  return {};
}

// Sets the checks before the child starts, since start_checks reads them there. Each test gets its
// own application, so labels such as "main" can be used again.
void run_in_app(std::function<void(App&)> checks) {
  g_checks = std::move(checks);
  testing_support::run_app_in_child("window-commands", start_checks);
}

TEST(WindowCtl, ShapesTheCallingWindow) { run_in_app(check_window_ctl); }

TEST(WindowCtl, SizeCentresAtTheNewSize) { run_in_app(check_size_centres); }

TEST(OpenWindow, OpensOrBringsToFront) { run_in_app(check_open_window); }

}  // namespace
}  // namespace lumora
