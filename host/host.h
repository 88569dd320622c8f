// The webview host: windows with one WebKitGTK web view each, the page-command
// bridge with its invoke key and permission check, page events, the app-page
// scheme and the event loop.
//
// Every window operation may be called from any thread. Called on the main
// thread it runs at once; called elsewhere it is posted to the event loop and
// the caller waits for its result, so operations run in the order asked.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "context/app_context.h"
#include "host/json.h"
#include "host/result.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace lumora::host {

class App;

namespace detail {
struct WindowState;
struct ReplySlot;
}  // namespace detail

// A handle of one window. Cheap to copy; the label never changes. The handle
// stays valid after the window closes; operations on it then fail.
class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<detail::WindowState> state);
  const std::string& label() const;
  bool valid() const { return state_ != nullptr; }
  detail::WindowState* state() const { return state_.get(); }

 private:
  std::shared_ptr<detail::WindowState> state_;
};

// What a new window looks like. Sizes are logical pixels. The host has no drop
// handling of its own: pages get drops as in a browser.
struct WindowDesc {
  std::string label;
  std::string url;       // an external address; used when not empty
  std::string app_page;  // else an app page such as "splash.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool resizable = true;
  bool decorated = true;
  bool centred = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  std::optional<std::array<std::uint8_t, 4>> background;  // RGBA
  std::vector<std::string> init_scripts;  // top frame, document start, in order
  // Built, and shown when visible, without starting its page: start_page_load
  // starts it. The first page load of the process also sets up the display's
  // GL, which takes tens of milliseconds on the main thread.
  bool load_later = false;
};

WindowDesc new_window_builder(std::string label, std::string url);
void add_init_script(WindowDesc& desc, std::string script);

enum class WindowEvent { Focused };

// ---- The page-command bridge ----

// One page call, owned by whoever handles it. Answer it exactly once with
// reply_to_page; a call dropped unanswered is answered with an error.
struct Invoke {
  std::string command;
  Json args;            // the argument object
  bool raw = false;     // a raw byte payload, which read_command_arg refuses
  std::string page_url; // the calling web view's top-level address at call time
  Window window;
  App* app = nullptr;
  std::shared_ptr<detail::ReplySlot> reply;
};

// The shell's handler of page commands: true when it handled the name (an
// answer is given or will be), false for the host's not-found answer.
using CommandHandler = std::function<bool(Invoke)>;

void reply_to_page(Invoke& call, Result<Json> answer);
Result<Window> calling_window(const Invoke& call);

// An argument that AppConfig::base64_args names, as the page sent it: a
// required text, whose bytes the host may have decoded already.
struct Base64Arg {
  std::string_view text;                  // when not decoded
  std::optional<std::string_view> bytes;  // the decoded bytes
};

// One named argument. Supported kinds: std::string (required text),
// std::string_view (the same, read in place: valid while the call's arguments
// are), Base64Arg (in place too), std::optional<std::string>,
// std::optional<double>, std::optional<std::uint64_t> (absent or null is
// none). A missing or mistyped key is the host's argument error.
template <class T>
Result<T> read_command_arg(const Invoke& call, std::string_view key);

// ---- Process-wide values by type ----

class StateRegistry {
 public:
  // False when a value of that type is already there (it stays).
  bool put(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> get(std::type_index type) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> values_;
};

StateRegistry& state_registry(App& app);

template <class T>
bool manage_state(App& app, std::shared_ptr<T> value) {
  return state_registry(app).put(typeid(T), std::move(value));
}

template <class T>
std::shared_ptr<T> get_managed_state(App& app) {
  return std::static_pointer_cast<T>(state_registry(app).get(typeid(T)));
}

// The command's state argument (its parameter name is `slot`), or the host's
// state-missing error.
template <class T>
Result<std::shared_ptr<T>> get_managed_state(const Invoke& call) {
  if (call.app != nullptr) {
    if (auto value = get_managed_state<T>(*call.app)) return value;
  }
  return fail("state not managed for field `slot` on command `" + call.command +
              "`. You must call `.manage()` before using this command");
}

// ---- The application ----

struct AppConfig {
  context::AppContext context;
  CommandHandler handler;
  std::function<Status(App&)> setup;  // runs once on the main thread before events
  // Runs once on a helper thread as soon as the display is open, while the
  // host makes its web context (which starts the network process); setup
  // runs once it has returned. For start-up work that needs no window.
  std::function<void()> prepare;
  // (command, argument) pairs whose argument is a base64 text of bytes, such
  // as a download's chunks. A long one the web engine can decode reaches the
  // command decoded (see Base64Arg): reading megabytes of text off the
  // message costs more than all the rest of the call.
  std::vector<std::pair<std::string, std::string>> base64_args;
};

// Builds the application and runs the event loop on the calling (main) thread.
// Returns only on failure to start, with a description; when the loop ends the
// process exits with the code given to exit_app.
Status run_app(AppConfig config);

const context::AppContext& app_context(App& app);

Result<Window> build_window(App& app, WindowDesc desc);
std::optional<Window> find_window(App& app, std::string_view label);
std::vector<Window> all_windows(App& app);

// Starts the page of a window built with load_later; nothing for any other.
Status start_page_load(const Window& window);
Status show_window(const Window& window);
Status hide_window(const Window& window);
Status focus_window(const Window& window);
Status close_window(const Window& window);
Status set_window_fullscreen(const Window& window, bool fullscreen);
Status maximize_window(const Window& window);
Status unmaximize_window(const Window& window);
Status set_window_size(const Window& window, double width, double height);
Status center_window(const Window& window);
Status set_window_decorations(const Window& window, bool decorated);
Result<bool> is_window_visible(const Window& window);

// Runs fn on the main thread with the window's GTK window and web view.
Status with_platform_webview(const Window& window,
                             std::function<void(GtkWindow*, WebKitWebView*)> fn);
// The web view's current top-level address.
Result<std::string> page_url(const Window& window);
Status navigate_page(const Window& window, const std::string& url);
// Shows an HTML text as a new document (navigate-to-string).
Status load_html(const Window& window, const std::string& html);
// Calls fn on the main thread each time the window gains the focus.
Status on_window_event(const Window& window, std::function<void(WindowEvent)> fn);

// Clears the web session (cookies, storage, caches) shared by all windows;
// done, when given, runs on the main thread once the data is gone.
Status clear_browsing_data(App& app, std::function<void()> done = {});
// The same, for the application that owns the window.
Status clear_browsing_data(const Window& window, std::function<void()> done = {});
// Delivers {event, payload} to every listener of `event` in every window.
Status emit_page_event(App& app, const std::string& event, const Json& payload);

void post_to_event_loop(std::function<void()> fn);
bool on_main_thread();
// Ends the event loop; the process then exits with `code`.
void exit_app(App& app, int code);

// A failed load's error (its GQuark domain and code), or the TLS certificate
// flags of a refused certificate, as a web error status number (14 = canceled).
int web_error_status(std::uint32_t domain_quark, int code);
int tls_error_status(std::uint32_t certificate_flags);
// The web error status of a top-level document answered with an HTTP error
// (400 to 599), none for any other answer: 17 for 401, 18 for 407, else 0.
std::optional<int> http_error_status(unsigned http_status);

}  // namespace lumora::host
