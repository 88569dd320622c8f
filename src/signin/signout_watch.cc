#include "src/signin/signout_watch.h"

#include <chrono>
#include <optional>
#include <thread>

#include "context/page_address.h"
#include "shared-signin/src/net/signin_folder.h"
#include "shared-signin/src/net/signin_log.h"
#include "src/signin/signed_out_seen.h"
#include "src/signin/web_session.h"

namespace lumora::signin {
namespace {

namespace ss = lumora::shared_signin;

constexpr std::chrono::milliseconds kWatchPeriod{1500};

// A live web view answers even before its first address is known.
bool web_view_answers(const host::Window& window) {
  return host::with_platform_webview(window, [](GtkWindow*, WebKitWebView*) {}).has_value();
}

}  // namespace

bool check_signed_out_elsewhere(const host::Window& window, const std::string& wall_url) {
  const std::int64_t marker = ss::read_signed_out_at(ss::signin_dir());
  const std::int64_t seen = last_seen_signed_out_at().load();
  if (marker > seen) {
    last_seen_signed_out_at().exchange(marker);
    ss::signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    std::optional<std::string> wall;
    if (auto parsed = context::parse_url(wall_url)) wall = parsed->text();
    const bool reached = clear_web_session_then_load(window, wall).has_value();
    if (wall) return reached;
  }
  return web_view_answers(window);
}

void on_main_window_event(const host::Window& main, const std::string& panel_url,
                          host::WindowEvent event) {
  if (event != host::WindowEvent::Focused) return;
  (void)check_signed_out_elsewhere(main, panel_url);
}

void signout_watcher(host::Window main, std::string panel_url) {
  do {
    std::this_thread::sleep_for(kWatchPeriod);
  } while (check_signed_out_elsewhere(main, panel_url));
}

}  // namespace lumora::signin
