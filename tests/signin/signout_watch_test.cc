// The signed-out check, the focus check and the watcher thread against a real
// "main" window under X (Xvfb). The application runs in a child process,
// since its event loop ends the process; the child's checks decide its exit
// code. The checks run on a worker thread, as the watcher does, except the
// focus check, which the host runs on the main thread.
#include "src/signin/signout_watch.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "src/signin/signed_out_seen.h"
#include "tests/host/forked_app.h"
#include "tests/signin/signin_support.h"

namespace {

using namespace std::chrono_literals;
using namespace lumora::test;
using lumora::host::App;
using lumora::host::Window;
using lumora::signin::check_signed_out_elsewhere;
using lumora::signin::last_seen_signed_out_at;

const char* kElsewhere =
    "[pelko-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";
const std::string kHome = "app://localhost/index.html";
const std::string kWall = "app://localhost/splash.html";
const char* kCookieSite = "https://app.pelko.test/";

// Polls until done() holds; false when it never did (a hang guard).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 15s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The page's address, or why there is none (so a failure says which).
std::string address_of(const Window& window) {
  auto url = lumora::host::page_url(window);
  return url ? *url : "no address: " + url.error();
}

// True once the page at `address` has finished loading. The address alone
// shows as soon as a load starts, and a load that then swaps the web
// process can leave it empty for a moment.
bool settled_at(const Window& window, const std::string& address) {
  bool settled = false;
  const auto status = lumora::host::with_platform_webview(window, [&](GtkWindow*, WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    settled = !webkit_web_view_is_loading(view) && uri != nullptr && address == uri;
  });
  return status && settled;
}

// Runs start on the main thread with the web view's cookie manager and waits
// for the callback it passes to report; -1 when nothing came back.
int with_cookies(const Window& window,
                 std::function<void(WebKitCookieManager*, std::shared_ptr<std::atomic<int>>)> start) {
  auto result = std::make_shared<std::atomic<int>>(-2);
  const auto status = lumora::host::with_platform_webview(window, [&](GtkWindow*, WebKitWebView* view) {
    start(webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view)), result);
  });
  if (!status) return -1;
  if (!eventually([&] { return *result != -2; })) return -1;
  return *result;
}

// The number of cookies the shared web session holds for the panel's site.
int cookie_count(const Window& window) {
  return with_cookies(window, [](WebKitCookieManager* manager, std::shared_ptr<std::atomic<int>> result) {
    webkit_cookie_manager_get_cookies(
        manager, kCookieSite, nullptr,
        +[](GObject* source, GAsyncResult* done, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::atomic<int>>> out(static_cast<std::shared_ptr<std::atomic<int>>*>(data));
          GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), done, nullptr);
          **out = static_cast<int>(g_list_length(cookies));
          g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        },
        new std::shared_ptr<std::atomic<int>>(result));
  });
}

// A session cookie of the panel, as the signed-in panel has.
bool add_session_cookie(const Window& window) {
  return with_cookies(window, [](WebKitCookieManager* manager, std::shared_ptr<std::atomic<int>> result) {
           SoupCookie* cookie = soup_cookie_new("pelko_session", "s_1", "app.pelko.test", "/", -1);
           webkit_cookie_manager_add_cookie(
               manager, cookie, nullptr,
               +[](GObject* source, GAsyncResult* done, gpointer data) {
                 std::unique_ptr<std::shared_ptr<std::atomic<int>>> out(
                     static_cast<std::shared_ptr<std::atomic<int>>*>(data));
                 **out = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), done, nullptr);
               },
               new std::shared_ptr<std::atomic<int>>(result));
           soup_cookie_free(cookie);
         }) == 1;
}

Window build(App& app, const std::string& label) {
  lumora::host::WindowDesc desc;
  desc.label = label;
  desc.app_page = "index.html";
  auto built = lumora::host::build_window(app, desc);
  EXPECT_TRUE(built.has_value()) << built.error();
  return built.value_or(Window());
}

// The signed-in state before each step: the panel's page shown, its cookie set.
void signed_in(const Window& main) {
  if (address_of(main) != kHome) ASSERT_TRUE(lumora::host::navigate_page(main, kHome));
  ASSERT_TRUE(eventually([&] { return settled_at(main, kHome); })) << address_of(main);
  ASSERT_TRUE(add_session_cookie(main));
  ASSERT_EQ(cookie_count(main), 1);
}

void set_marker(const std::optional<std::string>& text) {
  const std::filesystem::path marker = std::filesystem::path(std::getenv("PELKO_SIGNIN_DIR")) / "signed-out-at";
  std::filesystem::remove(marker);
  if (text) write_file(marker, *text);
}

// How many reactions the log shows so far.
std::size_t reactions(const StderrCapture& log) {
  const std::string text = log.text();
  std::size_t count = 0;
  for (auto at = text.find(kElsewhere); at != std::string::npos; at = text.find(kElsewhere, at + 1)) ++count;
  return count;
}

// What a reaction does: the session's cookies are gone and, when the wall
// address parses, the wall is loaded; otherwise the page stays.
void expect_reaction(const Window& main, bool loads_wall) {
  EXPECT_TRUE(eventually([&] { return cookie_count(main) == 0; })) << "the web session was not cleared";
  if (loads_wall) {
    EXPECT_TRUE(eventually([&] { return settled_at(main, kWall); })) << address_of(main);
  } else {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(address_of(main), kHome);
  }
}

void expect_no_reaction(const Window& main) {
  EXPECT_EQ(cookie_count(main), 1);
  EXPECT_EQ(address_of(main), kHome);
}

struct WatchCase {
  const char* what;
  std::optional<std::string> marker;  // none: no marker file
  std::int64_t seen_before;
  std::string wall;
  bool acts;
  std::int64_t seen_after;
};

void check_watch(App& app) {
  build(app, "keeper");  // keeps the application alive once "main" has closed
  const Window main = build(app, "main");
  StderrCapture log;

  const WatchCase cases[] = {
      {"no marker", std::nullopt, 0, kWall, false, 0},
      {"a newer marker", "1700000000500\n", 1700000000000, kWall, true, 1700000000500},
      {"the same marker", "1700000000000\n", 1700000000000, kWall, false, 1700000000000},
      {"a marker lowered by hand", "5\n", 1700000000000, kWall, false, 1700000000000},
      {"a malformed marker after a negative one", "12a\n", -5, kWall, true, 0},
      {"a newer marker and a wall address that does not parse", "77\n", 0, "not an address", true, 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    signed_in(main);
    set_marker(c.marker);
    last_seen_signed_out_at().store(c.seen_before);
    const std::size_t before = reactions(log);
    EXPECT_TRUE(check_signed_out_elsewhere(main, c.wall));
    EXPECT_EQ(reactions(log) - before, c.acts ? 1u : 0u);
    EXPECT_EQ(last_seen_signed_out_at().load(), c.seen_after);
    if (c.acts) {
      expect_reaction(main, c.wall == kWall);
    } else {
      expect_no_reaction(main);
    }
  }

  {
    SCOPED_TRACE("each marker is acted on once");
    signed_in(main);
    set_marker("90\n");
    last_seen_signed_out_at().store(0);
    const std::size_t before = reactions(log);
    EXPECT_TRUE(check_signed_out_elsewhere(main, kWall));
    expect_reaction(main, true);
    signed_in(main);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(check_signed_out_elsewhere(main, kWall));
    EXPECT_EQ(reactions(log) - before, 1u);
    expect_no_reaction(main);
  }

  {
    SCOPED_TRACE("the focus check, on the main thread");
    signed_in(main);
    set_marker("100\n");
    const std::size_t before = reactions(log);
    lumora::host::post_to_event_loop(
        [main] { lumora::signin::on_main_window_event(main, kWall, lumora::host::WindowEvent::Focused); });
    expect_reaction(main, true);
    EXPECT_EQ(reactions(log) - before, 1u);
    EXPECT_EQ(last_seen_signed_out_at().load(), 100);
  }

  {
    SCOPED_TRACE("the watcher thread, until main closes");
    signed_in(main);
    set_marker("110\n");
    const std::size_t before = reactions(log);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread([main, ended] {
      lumora::signin::signout_watcher(main, kWall);
      *ended = true;
    }).detach();
    expect_reaction(main, true);
    EXPECT_EQ(reactions(log) - before, 1u);
    // It goes on checking while the web view answers.
    std::this_thread::sleep_for(2000ms);
    EXPECT_FALSE(*ended);
    ASSERT_TRUE(lumora::host::close_window(main));
    EXPECT_TRUE(eventually([&] { return ended->load(); })) << "the watcher outlived main";
  }

  {
    SCOPED_TRACE("a closed window");
    set_marker("110\n");
    EXPECT_FALSE(check_signed_out_elsewhere(main, kWall));
    EXPECT_FALSE(check_signed_out_elsewhere(main, "not an address"));
    set_marker("120\n");
    EXPECT_FALSE(check_signed_out_elsewhere(main, kWall));
  }
}

std::function<void(App&)> g_checks;

lumora::host::Status start_checks(App& app) {
  std::thread([&app] {
    g_checks(app);
    lumora::host::exit_app(app, ::testing::Test::HasFailure() ? 1 : 0);
  }).detach();
  return {};
}

TEST(SignedOutElsewhere, ClearsTheSessionAndShowsTheWallOncePerNewMarker) {
  TempDir dir;
  ::setenv("PELKO_SIGNIN_DIR", dir.path().c_str(), 1);
  g_checks = check_watch;
  lumora::testing_support::run_app_in_child("signout-watch", start_checks);
}

}  // namespace
