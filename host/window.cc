// Windows: each a GtkWindow holding one web view. All GTK work happens on the
// main thread; the public calls hop there and wait.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>
#include <utility>

#include "host/internal/app_state.h"

namespace lumora::host {

using detail::run_on_main;
using detail::WindowState;

Window::Window(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}

// A handle with no state gives a reference to a shared empty string, so the reference has
// something to point at in that case too. Otherwise it points into the WindowState and lasts as
// long as that does.
const std::string& Window::label() const {
  static const std::string empty;
  return state_ ? state_->label : empty;
}

WindowDesc new_window_builder(std::string label, std::string url) {
  WindowDesc desc;
  desc.label = std::move(label);
  desc.url = std::move(url);
  return desc;
}

// Scripts are read when the window is built, so a script added to the description afterwards has
// no effect. They go in after the IPC script and the page API scripts, in the order added here.
void add_init_script(WindowDesc& desc, std::string script) {
  desc.init_scripts.push_back(std::move(script));
}

namespace {

constexpr const char* kClosed = "the window is closed";

// Adds a script that runs in the page's top frame, not in its iframes, before the page's own
// scripts. The two null lists put no limit on the addresses it runs for. The manager takes its own
// reference, so ours is dropped at the end.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Runs when the GTK window is destroyed, by the user or through close_window. The null window it
// leaves behind is what with_live_window checks, so handles still held elsewhere fail cleanly
// instead of reaching a dead widget.
void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // A view that was not shown yet sits in the offscreen window, not in this one, so it has to be
  // destroyed separately.
  if (state->offscreen) gtk_widget_destroy(state->offscreen);
  state->offscreen = nullptr;
  state->window = nullptr;
  state->view = nullptr;
  // The timer holds a bare pointer to the state, so it must be gone before the state can be freed.
  if (state->pending_reload) g_source_remove(std::exchange(state->pending_reload, 0));
  // What the window held goes with it: its content manager (the view has a
  // reference of its own until it is finalized) and its listeners, which may
  // hold handles of this very window.
  if (state->content) {
    // The view may keep the content manager alive for a while. Its message handler holds a bare
    // state pointer, so it is cut off before our reference is dropped.
    g_signal_handlers_disconnect_by_data(state->content, state);
    g_object_unref(std::exchange(state->content, nullptr));
  }
  std::vector<std::function<void(WindowEvent)>>().swap(state->listeners);
  // Read before the erase below, since erasing the list's handle may free the state.
  App* app = state->app;
  auto& list = app->windows;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->state() == state) {
      list.erase(it);
      break;
    }
  }
  // The last window closed ends the program, as users expect of a desktop app.
  if (list.empty() && app->setup_done) gtk_main_quit();
}

// The asked size is pending until the window reports it. A report of some
// other size may be an earlier request arriving late, so it clears nothing.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  // With 800x600 asked for, a late report of 1024x768 leaves the request pending, and a report of
  // 800x600 clears it. FALSE lets GTK carry on with the event.
  auto* state = static_cast<WindowState*>(data);
  if (!state->asked_size) return FALSE;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  if (std::pair(w, h) == *state->asked_size) state->asked_size.reset();
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  auto listeners = state->listeners;  // a listener may add another
  for (auto& fn : listeners) fn(WindowEvent::Focused);
  return FALSE;
}

// A web process that crashes again within this time of its last crash is
// reloaded only after the wait: a page that crashes it every time (a chunk
// too large under a file-size limit) is not reloaded in a tight loop.
constexpr auto kCrashAgainWithin = std::chrono::minutes(1);
constexpr guint kReloadWaitSeconds = 10;

// One-shot timer callback, started by on_web_process_terminated.
gboolean on_reload_wait_over(gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Cleared before the reload because the reload itself reports a started load. on_load_changed
  // would otherwise try to remove this very timer, and a later g_source_remove would be given an
  // id that no longer exists.
  state->pending_reload = 0;
  std::fprintf(stderr, "host: reloading window %s\n", state->label.c_str());
  webkit_web_view_reload(state->view);
  return G_SOURCE_REMOVE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "out of memory";
    default:
      return "ended";
  }
}

// Reloads at once after a first crash and after a wait when crashes follow closely. With crashes
// at 0 s, 50 s and 100 s, the first reloads at once and the second waits 10 s. The third also
// waits, being 50 s after the second: the minute counts from the latest crash, not from the first.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const auto now = std::chrono::steady_clock::now();
  const bool again = state->last_crash && now - *state->last_crash < kCrashAgainWithin;
  state->last_crash = now;
  // The crash time above is updated even here, but a second timer would overwrite the id of the
  // first, which could then no longer be cancelled.
  if (state->pending_reload) return;  // a reload is waiting already
  if (!again) {
    std::fprintf(stderr, "host: web process of window %s %s; reloading\n", state->label.c_str(),
                 termination_text(reason));
    webkit_web_view_reload(view);
    return;
  }
  std::fprintf(stderr, "host: web process of window %s %s again within a minute; reloading in %u s\n",
               state->label.c_str(), termination_text(reason), kReloadWaitSeconds);
  // The delay is in milliseconds, 10 * 1000. The id is kept so that on_destroy and on_load_changed
  // can cancel the timer.
  state->pending_reload = g_timeout_add(kReloadWaitSeconds * 1000, on_reload_wait_over, state);
}

// Any other load started meanwhile (a navigation asked by the shell) takes
// the place of the waiting reload.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // A reload started by the timer does not cancel itself here, because on_reload_wait_over has
  // already set the id to 0.
  if (event == WEBKIT_LOAD_STARTED && state->pending_reload) {
    g_source_remove(std::exchange(state->pending_reload, 0));
  }
}

gboolean on_script_message_with_reply(WebKitUserContentManager* content, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer data) {
  return detail::on_script_message(content, message, reply, static_cast<WindowState*>(data));
}

// Popups and target=_blank links open nothing: windows are made by the shell.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The handlers get the bare state pointer and take no reference. The handle in app.windows keeps
// the state alive until on_destroy removes it.
void connect_view_signals(WindowState* state) {
  g_signal_connect(state->window, "destroy", G_CALLBACK(on_destroy), state);
  g_signal_connect(state->window, "focus-in-event", G_CALLBACK(on_focus_in), state);
  // Connected after, so the window's own handling of the event comes first and on_configure then
  // reads the size.
  g_signal_connect_after(state->window, "configure-event", G_CALLBACK(on_configure), state);
  g_signal_connect(state->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   state);
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(state->view, "create", G_CALLBACK(on_create), state);
}

// Centres a window of the given inner size in the primary monitor's work area
// (the screen less panels and docks).
void centre_on_primary_monitor(GtkWindow* window, double width, double height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // Some displays name no primary monitor, so the first one stands in. With no monitor at all the
  // window stays where it is.
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The work area may not start at 0,0, so its origin is added. For an 800x600 window in an area
  // at 0,32 of 1920x1048, x is (1920 - 800) / 2 = 560 and y is 32 + (1048 - 600) / 2 = 256. A
  // window larger than the area gets a negative offset and overhangs both sides equally.
  gtk_window_move(window, area.x + static_cast<int>((area.width - width) / 2),
                  area.y + static_cast<int>((area.height - height) / 2));
}

// Builds the window in a fixed order: content manager and scripts first, then the view that uses
// them, the GTK window, the signals, the entry in app.windows, and last the page load. Must run on
// the main thread.
Result<Window> build_on_main(App& app, WindowDesc desc) {
  // build_window has checked this already, but the loop may have ended before this job got its
  // turn.
  if (!app.running) return fail("the application has no event loop");
  for (auto& w : app.windows) {
    // Checked here on the main thread, where the list is changed, so two callers asking for the
    // same label at once cannot both pass.
    if (w.label() == desc.label) return fail("a window labelled " + desc.label + " already exists");
  }
  if (desc.label.empty()) return fail("a window needs a label");
  auto state = std::make_shared<WindowState>();
  state->label = desc.label;
  state->app = &app;

  // This reference is ours until on_destroy drops it. The view takes another.
  state->content = webkit_user_content_manager_new();
  // Connected before the handler name is registered, so no message can arrive without a receiver.
  // The part after the double colon must match the registered name.
  g_signal_connect(state->content, "script-message-with-reply-received::shellHost",
                   G_CALLBACK(on_script_message_with_reply), state.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content,
                                                                          "shellHost", nullptr);
  // The order matters: the IPC script goes in first, so the page API scripts and then the window's
  // own scripts can build on it.
  add_top_frame_script(state->content, detail::ipc_script(app.invoke_key));
  for (const auto& script : app.context.page_api_scripts) add_top_frame_script(state->content, script);
  for (const auto& script : desc.init_scripts) add_top_frame_script(state->content, script);

  // WebKit takes the context and the content manager at construction and does not let them be
  // replaced later.
  state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                             "user-content-manager", state->content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = GTK_WINDOW(window);
  gtk_window_set_title(state->window, desc.title.c_str());
  gtk_window_set_default_size(state->window, static_cast<int>(desc.width),
                              static_cast<int>(desc.height));
  gtk_window_set_resizable(state->window, desc.resizable);
  gtk_window_set_decorated(state->window, desc.decorated);
  gtk_window_set_keep_above(state->window, desc.always_on_top);
  gtk_window_set_skip_taskbar_hint(state->window, desc.skip_taskbar);
  gtk_window_set_focus_on_map(state->window, desc.focus);
  // A side that was not given counts as 0, so a minimum width of 400 alone gives 400x0. Both
  // values are kept in the state because set_window_size needs them to predict the resulting size.
  if (desc.min_width || desc.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(desc.min_width.value_or(0));
    hints.min_height = static_cast<int>(desc.min_height.value_or(0));
    gtk_window_set_geometry_hints(state->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    state->min_width = hints.min_width;
    state->min_height = hints.min_height;
  }
  if (desc.background) {
    const auto& c = *desc.background;
    // Scales channels from 0..255 to the 0..1 that GDK expects: 255 becomes 1.0 and 51 becomes
    // 0.2. The window gets the colour too, through CSS, for what shows before or around the view.
    GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(state->view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    char rule[96];
    std::snprintf(rule, sizeof rule, "window { background-color: rgba(%d,%d,%d,%.3f); }", c[0], c[1],
                  c[2], c[3] / 255.0);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider.
    g_object_unref(css);
  }
  if (desc.centred) centre_on_primary_monitor(state->window, desc.width, desc.height);
  if (desc.maximized) gtk_window_maximize(state->window);
  if (desc.visible) {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
  } else {
    // An unmapped web view is throttled: no animation frames, no painting.
    state->offscreen = gtk_offscreen_window_new();
    // Same size as the real window, so the page is laid out hidden as it will be when shown.
    // adopt_offscreen_view moves the view over later.
    gtk_window_set_default_size(GTK_WINDOW(state->offscreen), static_cast<int>(desc.width),
                                static_cast<int>(desc.height));
    gtk_container_add(GTK_CONTAINER(state->offscreen), GTK_WIDGET(state->view));
    gtk_widget_show(state->offscreen);
  }
  gtk_widget_show(GTK_WIDGET(state->view));
  // Connected before the load below, so its events and an early crash are seen.
  connect_view_signals(state.get());

  Window handle(state);
  // From here on the list keeps the state alive for the signal handlers and makes the window
  // visible to find_window.
  app.windows.push_back(handle);
  std::string address = desc.url.empty() ? "app://localhost/" + desc.app_page : desc.url;
  if (desc.load_later) {
    // Kept until start_page_load picks it up.
    state->page_to_load = std::move(address);
  } else {
    webkit_web_view_load_uri(state->view, address.c_str());
  }
  if (desc.visible) {
    gtk_widget_show(window);
    if (desc.focus) gtk_window_present(state->window);
  }
  return handle;
}

// Runs op on the main thread with a live window, or fails.
Status with_live_window(const Window& window, std::function<Status(WindowState&)> op) {
  if (!window.valid()) return fail(kClosed);
  auto* state = window.state();
  Window keep = window;
  return run_on_main([state, keep, op = std::move(op)]() -> Status {
    if (!state->window || !state->app->running) return fail(kClosed);
    return op(*state);
  });
}

}  // namespace

constexpr const char* kNoLoop = "the application has no event loop";

Result<Window> build_window(App& app, WindowDesc desc) {
  if (!app.running) return fail(kNoLoop);
  return run_on_main([&app, desc = std::move(desc)]() mutable { return build_on_main(app, std::move(desc)); });
}

// An empty result means either no such label or no running loop.
std::optional<Window> find_window(App& app, std::string_view label) {
  if (!app.running) return std::nullopt;
  std::string wanted(label);
  return run_on_main([&app, wanted]() -> std::optional<Window> {
    for (auto& w : app.windows) {
      if (w.label() == wanted) return w;
    }
    return std::nullopt;
  });
}

// Gives a copy of the list, so later changes to it do not show. A window in it may close at any
// time, and calls on that handle then fail.
std::vector<Window> all_windows(App& app) {
  if (!app.running) return {};
  return run_on_main([&app] { return app.windows; });
}

// Moves a view kept offscreen into its real window.
static void adopt_offscreen_view(WindowState& s) {
  if (!s.offscreen) return;
  GtkWidget* view = GTK_WIDGET(s.view);
  // Removing the view drops the container's reference, which could be the last. This one carries
  // the view across to its new parent.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(s.offscreen), view);
  gtk_container_add(GTK_CONTAINER(s.window), view);
  g_object_unref(view);
  gtk_widget_destroy(s.offscreen);
  s.offscreen = nullptr;
}

Status start_page_load(const Window& window) {
  return with_live_window(window, [](WindowState& s) -> Status {
    // The exchange empties the stored address, so a second call, or one for a window that was not
    // set to load later, succeeds without loading anything.
    if (auto address = std::exchange(s.page_to_load, std::nullopt)) {
      webkit_web_view_load_uri(s.view, address->c_str());
    }
    return {};
  });
}

Status show_window(const Window& window) {
  return with_live_window(window, [](WindowState& s) -> Status {
    adopt_offscreen_view(s);
    gtk_widget_show(GTK_WIDGET(s.window));
    return {};
  });
}

// The view stays in its real window and does not go back offscreen.
Status hide_window(const Window& window) {
  return with_live_window(window, [](WindowState& s) -> Status {
    gtk_widget_hide(GTK_WIDGET(s.window));
    return {};
  });
}

Status focus_window(const Window& window) {
  return with_live_window(window, [](WindowState& s) -> Status {
    // Presenting a window also shows it, so the view has to be in place first. Grabbing the focus
    // then sends keys to the page.
    adopt_offscreen_view(s);
    gtk_window_present(s.window);
    gtk_widget_grab_focus(GTK_WIDGET(s.view));
    return {};
  });
}

Status close_window(const Window& window) {
  return with_live_window(window, [](WindowState& s) -> Status {
    // Emits "destroy", so on_destroy has done its cleanup by the time this returns. The handle
    // copy in with_live_window keeps the state alive through it, and a second close fails as
    // closed.
    gtk_widget_destroy(GTK_WIDGET(s.window));
    return {};
  });
}

Status set_window_fullscreen(const Window& window, bool fullscreen) {
  return with_live_window(window, [fullscreen](WindowState& s) -> Status {
    if (fullscreen) gtk_window_fullscreen(s.window);
    else gtk_window_unfullscreen(s.window);
    return {};
  });
}

Status maximize_window(const Window& window) {
  return with_live_window(window, [](WindowState& s) -> Status {
    gtk_window_maximize(s.window);
    return {};
  });
}

Status unmaximize_window(const Window& window) {
  return with_live_window(window, [](WindowState& s) -> Status {
    gtk_window_unmaximize(s.window);
    return {};
  });
}

Status set_window_size(const Window& window, double width, double height) {
  // Written as a negated test so that NaN is refused as well.
  if (!(width > 0) || !(height > 0)) return fail("window size must be positive");
  // Works out the size to expect and stores it for center_window until on_configure sees it. With
  // a minimum of 400x300, asking for 200x500 makes 400x500 the expected size.
  return with_live_window(window, [width, height](WindowState& s) -> Status {
    // What GTK will make of it: never below the window's minimum size.
    const int w = std::max(static_cast<int>(width), s.min_width);
    const int h = std::max(static_cast<int>(height), s.min_height);
    int now_w = 0, now_h = 0;
    // Read before the resize, to tell whether the request changes anything.
    gtk_window_get_size(s.window, &now_w, &now_h);
    gtk_window_resize(s.window, static_cast<int>(width), static_cast<int>(height));
    // The same size again brings no report to wait for.
    if (std::pair(now_w, now_h) == std::pair(w, h)) s.asked_size.reset();
    else s.asked_size = std::pair(w, h);
    return {};
  });
}

Status center_window(const Window& window) {
  return with_live_window(window, [](WindowState& s) -> Status {
    int w = 0, h = 0;
    // Just after set_window_size GTK still reports the old size. For a window going from 800 to
    // 1000 wide in a 1920 wide area, the pending size gives the correct x offset of 460 rather
    // than 560.
    if (s.asked_size) std::tie(w, h) = *s.asked_size;
    else gtk_window_get_size(s.window, &w, &h);
    centre_on_primary_monitor(s.window, w, h);
    return {};
  });
}

Status set_window_decorations(const Window& window, bool decorated) {
  return with_live_window(window, [decorated](WindowState& s) -> Status {
    gtk_window_set_decorated(s.window, decorated);
    return {};
  });
}

Result<bool> is_window_visible(const Window& window) {
  bool visible = false;
  // The local is captured by reference, which works because the call waits for the job to finish.
  // The answer is the widget's own visible flag, so a window covered by others still counts as
  // visible.
  Status status = with_live_window(window, [&visible](WindowState& s) -> Status {
    visible = gtk_widget_get_visible(GTK_WIDGET(s.window));
    return {};
  });
  if (!status) return fail(status.error());
  return visible;
}

// Runs fn on the main thread. The pointers are lent for the length of the call: keeping them would
// outlast a close, which on_destroy could not signal.
Status with_platform_webview(const Window& window,
                             std::function<void(GtkWindow*, WebKitWebView*)> fn) {
  return with_live_window(window, [fn = std::move(fn)](WindowState& s) -> Status {
    fn(s.window, s.view);
    return {};
  });
}

Result<std::string> page_url(const Window& window) {
  std::string url;
  Status status = with_live_window(window, [&url](WindowState& s) -> Status {
    // The address is null before content has begun loading.
    const char* uri = webkit_web_view_get_uri(s.view);
    if (!uri) return fail("the page has no address yet");
    // Copied at once, since the string belongs to the view and may change with the next load.
    url = uri;
    return {};
  });
  if (!status) return fail(status.error());
  return url;
}

Status navigate_page(const Window& window, const std::string& url) {
  // The load this starts also cancels a waiting crash reload, through on_load_changed.
  return with_live_window(window, [url](WindowState& s) -> Status {
    webkit_web_view_load_uri(s.view, url.c_str());
    return {};
  });
}

Status load_html(const Window& window, const std::string& html) {
  return with_live_window(window, [html](WindowState& s) -> Status {
    // With about:blank as its base, the page has no address that relative links could resolve
    // against.
    webkit_web_view_load_html(s.view, html.c_str(), "about:blank");
    return {};
  });
}

Status on_window_event(const Window& window, std::function<void(WindowEvent)> fn) {
  return with_live_window(window, [fn = std::move(fn)](WindowState& s) -> Status {
    // Listeners run on the main thread and stay until on_destroy drops them. That also breaks the
    // cycle when a listener holds a handle of its own window.
    s.listeners.push_back(fn);
    return {};
  });
}

namespace {
void on_data_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the function that clear_browsing_data allocated, so it is freed on
  // both outcomes.
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
    std::fprintf(stderr, "host: clearing browsing data failed: %s\n", error->message);
    g_error_free(error);
  }
  // Called after a failure too, which is just logged, so done means finished and not cleared. An
  // empty function is allowed.
  if (*done) (*done)();
}
}  // namespace

// Success means the clearing has started; done reports its end later, on the main thread. When
// this returns an error, done is not called.
Status clear_browsing_data(App& app, std::function<void()> done) {
  if (!app.running) return fail(kNoLoop);
  return run_on_main([&app, done = std::move(done)]() mutable -> Status {
    if (!app.data_manager) return fail("the application has no web session");
    // A time span of 0 covers data of any age.
    webkit_website_data_manager_clear(app.data_manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
                                      on_data_cleared, new std::function<void()>(std::move(done)));
    return {};
  });
}

Status clear_browsing_data(const Window& window, std::function<void()> done) {
  if (!window.valid()) return fail(kClosed);
  App& app = *window.state()->app;
  if (!app.running) return fail(kNoLoop);
  auto* state = window.state();
  Window keep = window;
  return run_on_main([state, keep, &app, done = std::move(done)]() mutable -> Status {
    // A closed window no longer speaks for the session.
    if (!state->window) return fail(kClosed);
    // This hops again while already on the main thread, so run_on_main must run a job directly
    // there instead of queueing it and waiting.
    return clear_browsing_data(app, std::move(done));
  });
}

namespace detail {
// Calls the page's delivery function in one window, or in all of them without a target. Event
// saved with payload {"id":7} becomes a call with the arguments "saved",{"id":7}. Invalid UTF-8 is
// replaced instead of making dump throw, and a page that has not defined the function ignores the
// call.
Status deliver_page_event(App& app, const std::optional<std::string>& target,
                          const std::string& event, const Json& payload) {
  // Data only: the event name and payload go in as JSON literals.
  std::string script = "window.__shellHostDeliver && window.__shellHostDeliver(" +
                       Json(event).dump(-1, ' ', false, Json::error_handler_t::replace) + "," +
                       payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  if (!app.running) return fail(kNoLoop);
  return run_on_main([&app, target, script]() -> Status {
    for (auto& w : app.windows) {
      auto* view = w.state()->view;
      // A label that matches no window is not an error: nothing is sent and the call still
      // succeeds.
      if (!view || (target && w.label() != *target)) continue;
      // No callback is given, so a script error in the page is not reported to the caller.
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
    return {};
  });
}
}  // namespace detail

Status emit_page_event(App& app, const std::string& event, const Json& payload) {
  return detail::deliver_page_event(app, std::nullopt, event, payload);
}

}  // namespace lumora::host
