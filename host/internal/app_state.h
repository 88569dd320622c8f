// The host's own state behind the public handles. Main thread only, unless
// a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/host.h"

namespace lumora::host {

class App {
 public:
  explicit App(context::AppContext ctx) : context(std::move(ctx)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  context::AppContext context;
  CommandHandler handler;
  std::vector<std::pair<std::string, std::string>> base64_args;
  StateRegistry states;
  std::string invoke_key;  // 32 hex digits; set once before any window
  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::vector<Window> windows;
  std::atomic<bool> running{false};  // the event loop is up (never for detached apps)
  bool setup_done = false;
  int exit_code = 0;
};

namespace detail {

struct WindowState {
  std::string label;  // immutable, read from any thread
  App* app = nullptr;
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // A window made hidden keeps its view in an offscreen window until first
  // shown, so its page renders and runs animation frames meanwhile.
  GtkWidget* offscreen = nullptr;
  std::vector<std::function<void(WindowEvent)>> listeners;
  // A resize takes effect when the X server reports it; until then the window
  // gives its old size, so centring uses the size asked for.
  std::optional<std::pair<int, int>> asked_size;
  int min_width = 0, min_height = 0;  // the window's size hints; GTK keeps to them
  std::optional<std::string> page_to_load;  // built with load_later, not started yet
  // The web process's last crash, and the reload that waits after a second
  // crash soon after it (0: none pending).
  std::optional<std::chrono::steady_clock::time_point> last_crash;
  guint pending_reload = 0;
};

struct ReplySlot {
  std::atomic<bool> answered{false};
  // Delivers the answer; called once, on the main thread for page calls.
  std::function<void(Result<Json>)> deliver;
  ~ReplySlot();
};

void register_app_scheme(App& app);
// Every download the web context starts is decided by the shell (web_download.cc).
void connect_web_downloads(App& app);
std::string ipc_script(const std::string& invoke_key);
// TRUE when the message is taken (and will be answered), FALSE when dropped.
gboolean on_script_message(WebKitUserContentManager* content, JSCValue* message,
                           WebKitScriptMessageReply* reply, WindowState* state);
bool run_builtin_command(Invoke& call);
// Delivers a page event to every window, or only to those labelled target.
Status deliver_page_event(App& app, const std::optional<std::string>& target,
                          const std::string& event, const Json& payload);

// Runs fn on the main thread and waits for its result (at once when already there).
template <class F>
auto run_on_main(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto result = task->get_future();
  post_to_event_loop([task] { (*task)(); });
  return result.get();
}

}  // namespace detail
}  // namespace lumora::host
