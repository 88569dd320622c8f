// The application object, the event loop and process-wide values.
#include <glib-unix.h>
#include <signal.h>
#include <sys/random.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/exit_hold.h"
#include "host/internal/app_state.h"
#include "host/testing.h"

namespace lumora::host {
namespace {

std::thread::id g_main_thread;
std::atomic<bool> g_main_known{false};

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(buffer.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : buffer) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

// The signal that ended the loop, 0 when none did.
std::atomic<int> g_exit_signal{0};

gboolean on_exit_signal(gpointer data) {
  g_exit_signal = GPOINTER_TO_INT(data);
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// SIGTERM (a session that ends), SIGINT (Ctrl-C) and SIGHUP (a closed
// terminal) would end the process wherever its threads are, a sign-out
// holding the device lock included. They end the loop instead, as closing the
// last window does, so exit waits for held work like any other.
void end_loop_on_exit_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_exit_signal, GINT_TO_POINTER(sig));
}

// After the exit work: the parent learns of the signal as it would have.
void end_by_exit_signal() {
  const int sig = g_exit_signal.load();
  if (sig == 0) return;
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// One web session for every window, as a browser profile has.
void make_web_context(App& app) {
  const std::string& id = app.context.settings.identifier;
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id;
  app.data_manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                     "base-cache-directory", cache_dir.c_str(),
                                                     nullptr);
  app.web_context = webkit_web_context_new_with_website_data_manager(app.data_manager);
  detail::register_app_scheme(app);
  detail::connect_web_downloads(app);
  // The first web view's first load waits for the network process to come up.
  // Asking it something now starts it while the setup hook does its own work
  // (the start-up sign-in, the first window). The name resolves from the hosts
  // file; the answer is not needed.
  webkit_web_context_prefetch_dns(app.web_context, "localhost");
}

// Every window shows the product's icon unless its description names another.
void set_default_window_icon(const context::WindowIcon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

bool StateRegistry::put(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  for (auto& entry : values_) {
    if (entry.first == type) return false;
  }
  values_.emplace_back(type, std::move(value));
  return true;
}

std::shared_ptr<void> StateRegistry::get(std::type_index type) const {
  std::lock_guard lock(mutex_);
  for (auto& entry : values_) {
    if (entry.first == type) return entry.second;
  }
  return nullptr;
}

StateRegistry& state_registry(App& app) { return app.states; }

const context::AppContext& app_context(App& app) { return app.context; }

bool on_main_thread() {
  return g_main_known.load() && std::this_thread::get_id() == g_main_thread;
}

void post_to_event_loop(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                  free_posted);
}

void exit_app(App& app, int code) {
  post_to_event_loop([&app, code] {
    app.exit_code = code;
    gtk_main_quit();
  });
}

Status run_app(AppConfig config) {
  g_main_thread = std::this_thread::get_id();
  g_main_known = true;
  // GTK never sees our command line: main has read it already.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open display ") + (display ? display : "(unset)"));
  }
  end_loop_on_exit_signals();
  // The application lives until the process ends; windows and tasks refer to it.
  auto* app = new App(std::move(config.context));
  app->handler = std::move(config.handler);
  app->base64_args = std::move(config.base64_args);
  app->invoke_key = random_hex(16);
  std::thread preparing;
  if (config.prepare) {
    try {
      preparing = std::thread(std::move(config.prepare));
    } catch (const std::system_error&) {
      config.prepare();  // no thread to spare: the same work, in turn
    }
  }
  make_web_context(*app);
  set_default_window_icon(app->context.default_window_icon);
  if (preparing.joinable()) preparing.join();
  app->running = true;
  if (config.setup) {
    Status status = config.setup(*app);
    if (!status) return fail(status.error());
  }
  app->setup_done = true;
  gtk_main();
  // Windows are gone; what holds the device lock or runs an installer ends
  // (or is dropped cleanly) before the process does.
  finish_exit_work();
  std::fflush(stdout);
  std::fflush(stderr);
  end_by_exit_signal();
  // Detached threads (watchdog, sign-out watch, tasks) may still run: ending
  // without static destructors keeps them from touching destroyed objects.
  std::_Exit(app->exit_code);
}

namespace detail {
ReplySlot::~ReplySlot() {
  // A handled call must be answered; one dropped on the floor still gets an error.
  if (!answered.exchange(true) && deliver) deliver(fail("command ended without an answer"));
}
}  // namespace detail

void reply_to_page(Invoke& call, Result<Json> answer) {
  auto slot = call.reply;
  if (!slot || slot->answered.exchange(true)) return;
  if (slot->deliver) slot->deliver(std::move(answer));
}

Result<Window> calling_window(const Invoke& call) {
  if (!call.window.valid()) return fail("the calling window is not available");
  return call.window;
}

Invoke make_invoke(std::string command, Json args, std::function<void(Result<Json>)> on_answer,
                   Window window, App* app) {
  Invoke call;
  call.command = std::move(command);
  call.raw = !args.is_object();
  call.args = std::move(args);
  call.window = std::move(window);
  call.app = app;
  call.reply = std::make_shared<detail::ReplySlot>();
  call.reply->deliver = std::move(on_answer);
  if (call.window.valid() && call.window.state()->view) {
    const char* uri = webkit_web_view_get_uri(call.window.state()->view);
    call.page_url = uri ? uri : "";
  }
  return call;
}

std::vector<Result<Json>> answers_when_done(const std::function<void(Invoke)>& body, std::string command,
                                            Json args, Window window, App* app) {
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result<Json>> got;
    bool released = false;
  };
  // Goes with the last copy of the call's answer function.
  struct Release {
    explicit Release(std::shared_ptr<Answers> a) : answers(std::move(a)) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    std::shared_ptr<Answers> answers;
    ~Release() {
      std::lock_guard lock(answers->mutex);
      answers->released = true;
      answers->changed.notify_all();
    }
  };
  auto answers = std::make_shared<Answers>();
  {
    auto release = std::make_shared<Release>(answers);
    body(make_invoke(std::move(command), std::move(args),
                     [answers, release](Result<Json> answer) {
                       std::lock_guard lock(answers->mutex);
                       answers->got.push_back(std::move(answer));
                     },
                     std::move(window), app));
  }
  std::unique_lock lock(answers->mutex);
  answers->changed.wait_for(lock, std::chrono::minutes(1), [&] { return answers->released; });
  return answers->got;
}

std::shared_ptr<App> new_detached_app(context::AppContext context) {
  return std::make_shared<App>(std::move(context));
}

}  // namespace lumora::host
