#include "host/process.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/exit_hold.h"

namespace lumora::host {
namespace {

constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

struct GObjectDeleter {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// PATH with its empty and relative entries left out (the system folders when unset).
std::string absolute_path_entries() {
  const char* env = std::getenv("PATH");
  std::string path = env ? env : kDefaultPath;
  std::string kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    if (!kept.empty()) kept += ':';
    kept += dir;
  }
  return kept;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Runs in the child between fork and exec: a group of its own, so that it and
// whatever it starts can be ended together. Its pid goes to the parent down a
// pipe: GSubprocess forgets the pid once GLib's worker has reaped the child,
// which, for a child that exits at once, can be before the parent asks.
void own_process_group(gpointer data) {
  ::setpgid(0, 0);
  const pid_t pid = ::getpid();
  (void)!::write(*static_cast<int*>(data), &pid, sizeof pid);
}

// The pid the child sent, or 0 when it sent none (it never reached its setup).
pid_t read_group(int fd) {
  pid_t pid = 0;
  ssize_t n;
  do {
    n = ::read(fd, &pid, sizeof pid);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof pid) ? pid : 0;
}

// With `group`, the child leads a process group of its own, whose id is
// stored there.
Result<GPtr<GSubprocess>> launch(const Command& command, GSubprocessFlags flags, pid_t* group = nullptr) {
  if (auto clean = refuse_nul_arguments(command); !clean) return fail(clean.error());
  auto program = find_program(command.program);
  if (!program) return fail(program.error());
  std::vector<const char*> argv;
  argv.push_back(program->c_str());
  for (const auto& a : command.args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(flags));
  // Children look programs up as we do: never in the working directory.
  g_subprocess_launcher_setenv(launcher.get(), "PATH", absolute_path_entries().c_str(), TRUE);
  int pid_pipe[2] = {-1, -1};
  if (group) {
    if (::pipe2(pid_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    g_subprocess_launcher_set_child_setup(launcher.get(), own_process_group, &pid_pipe[1], nullptr);
  }
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error);
  if (group) {
    ::close(pid_pipe[1]);
    *group = child ? read_group(pid_pipe[0]) : 0;
    ::close(pid_pipe[0]);
  }
  if (!child) return fail(take_error(error));
  return GPtr<GSubprocess>(child);
}

GSubprocessFlags inherit_flags(const Command& command) {
  int flags = G_SUBPROCESS_FLAGS_STDIN_INHERIT;
  if (command.discard_output) flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE;
  return static_cast<GSubprocessFlags>(flags);
}

int exit_status(GSubprocess* child) {
  return g_subprocess_get_if_exited(child) ? g_subprocess_get_exit_status(child) : -1;
}

// How long output may stay open once the child has exited: what it wrote is
// in the pipe by then, and what keeps the pipe open is something it left.
constexpr guint kHeldOpenGraceMs = 500;
constexpr guint kWantedCheckMs = 100;
constexpr gsize kReadSize = 64 * 1024;

std::string duration_text(std::chrono::milliseconds time) {
  const auto ms = time.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// One captured run on a private main context of the calling thread: a read
// pending on each stream, the wait for the child's exit, and the limits as
// sources. Any limit ends the child's group and cancels what is pending; the
// run is over once nothing is.
class Capture {
 public:
  struct Stream {
    Capture* run = nullptr;
    GInputStream* in = nullptr;
    std::string text;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kReadSize);
    bool pending = false;
  };

  Capture(GSubprocess* child, pid_t group, const CaptureLimits& limits)
      : child_(child), limits_(limits), context_(g_main_context_new()), stop_(g_cancellable_new()), group_(group) {
    out.run = err.run = this;
    out.in = g_subprocess_get_stdout_pipe(child);
    err.in = g_subprocess_get_stderr_pipe(child);
  }
  ~Capture() {
    g_cancellable_cancel(stop_);
    g_object_unref(stop_);
    g_main_context_unref(context_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  void run() {
    g_main_context_push_thread_default(context_);
    read(out);
    read(err);
    waiting_ = true;
    g_subprocess_wait_async(child_, stop_, on_exited, this);
    GSource* deadline = add_source(g_timeout_source_new(static_cast<guint>(limits_.time_limit.count())),
                                   on_time_limit);
    GSource* wanted = limits_.still_wanted ? add_source(g_timeout_source_new(kWantedCheckMs), on_wanted_check)
                                           : nullptr;
    gulong cancel_handler = 0;
    if (limits_.cancel) {
      cancel_handler = g_cancellable_connect(limits_.cancel, G_CALLBACK(on_cancelled), this, nullptr);
    }
    while (out.pending || err.pending || waiting_) {
      g_main_context_iteration(context_, TRUE);
      if (cancelled_.load() && !why) why = "cancelled";
    }
    // Waits for a handler running in another thread to return.
    if (cancel_handler) g_cancellable_disconnect(limits_.cancel, cancel_handler);
    for (GSource* source : {deadline, wanted, grace_}) {
      if (!source) continue;
      g_source_destroy(source);
      g_source_unref(source);
    }
    g_main_context_pop_thread_default(context_);
  }

  Stream out, err;
  bool exited = false;
  std::optional<std::string> why;  // set when a limit ended the run

 private:
  GSource* add_source(GSource* source, GSourceFunc fn) {
    g_source_set_callback(source, fn, this, nullptr);
    g_source_attach(source, context_);
    return source;
  }

  // Any thread: the child and its group get SIGKILL now; what is pending here
  // is cancelled.
  void end_group() {
    if (group_ > 0) ::kill(-group_, SIGKILL);
    g_subprocess_force_exit(child_);
    g_cancellable_cancel(stop_);
  }

  void stop(std::string reason) {
    if (!why && !cancelled_.load()) why = std::move(reason);
    end_group();
  }

  void read(Stream& stream) {
    if (g_cancellable_is_cancelled(stop_)) return;
    stream.pending = true;
    g_input_stream_read_async(stream.in, stream.buffer.get(), kReadSize, G_PRIORITY_DEFAULT, stop_, on_read,
                              &stream);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto& stream = *static_cast<Stream*>(data);
    Capture& run = *stream.run;
    stream.pending = false;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n <= 0) return;  // the end, a read error, or cancelled
    if (stream.text.size() + static_cast<std::size_t>(n) > run.limits_.max_bytes) {
      return run.stop("more than " + std::to_string(run.limits_.max_bytes) + " bytes of output");
    }
    stream.text.append(stream.buffer.get(), static_cast<std::size_t>(n));
    run.read(stream);
  }

  static void on_exited(GObject*, GAsyncResult* result, gpointer data) {
    auto& run = *static_cast<Capture*>(data);
    run.waiting_ = false;
    if (!g_subprocess_wait_finish(run.child_, result, nullptr)) return;  // cancelled
    run.exited = true;
    if (run.out.pending || run.err.pending) run.grace_ = run.add_source(g_timeout_source_new(kHeldOpenGraceMs), on_grace_over);
  }

  static gboolean on_grace_over(gpointer data) {
    // The output so far is the child's own; only what it left is ended.
    static_cast<Capture*>(data)->end_group();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_time_limit(gpointer data) {
    auto& run = *static_cast<Capture*>(data);
    run.stop("no end within " + duration_text(run.limits_.time_limit));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_wanted_check(gpointer data) {
    auto& run = *static_cast<Capture*>(data);
    if (run.limits_.still_wanted()) return G_SOURCE_CONTINUE;
    run.stop("nobody waits for its output");
    return G_SOURCE_REMOVE;
  }

  // May run in any thread (or in this one, at connect, when already cancelled).
  static void on_cancelled(GCancellable*, gpointer data) {
    auto& run = *static_cast<Capture*>(data);
    run.cancelled_.store(true);
    run.end_group();
  }

  GSubprocess* child_;
  const CaptureLimits& limits_;
  GMainContext* context_;
  GCancellable* stop_;
  pid_t group_ = 0;
  bool waiting_ = false;
  GSource* grace_ = nullptr;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

// The C strings handed to the system end at the first NUL: such an argument
// would reach the child cut short, so it is refused instead (find_program
// refuses such a program name).
Result<void> refuse_nul_arguments(const Command& command) {
  for (size_t i = 0; i < command.args.size(); ++i) {
    if (holds_nul(command.args[i])) {
      return fail("argument " + std::to_string(i + 1) + " of " + command.program + " holds a NUL character");
    }
  }
  return {};
}

Command new_command(std::string program) {
  Command command;
  command.program = std::move(program);
  return command;
}

Result<std::string> find_program(const std::string& name) {
  if (name.empty()) return fail(std::strerror(ENOENT));
  if (holds_nul(name)) return fail("the program name holds a NUL character");
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    // The system's own reason: missing, or there but not a program it can run.
    struct stat st {};
    return fail(std::strerror(::stat(name.c_str(), &st) != 0 ? errno : EACCES));
  }
  // Empty and relative entries would search the working directory.
  std::string path = absolute_path_entries();
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/" + name;
    start = end + 1;
    if (is_executable_file(candidate)) return candidate;
  }
  return fail(std::strerror(ENOENT));
}

Result<int> run_and_wait(const Command& command) {
  auto child = launch(command, inherit_flags(command));
  if (!child) return fail(child.error());
  GError* error = nullptr;
  if (!g_subprocess_wait(child->get(), nullptr, &error)) return fail(take_error(error));
  return exit_status(child->get());
}

Result<int> run_and_wait(const Command& command, std::chrono::milliseconds bound) {
  auto child = launch(command, inherit_flags(command));
  if (!child) return fail(child.error());
  GSubprocess* process = child->get();
  std::shared_ptr<GSubprocess> owned(G_SUBPROCESS(g_object_ref(process)), g_object_unref);
  ExitHold at_exit = drop_at_exit(command.program + " wait", [owned] { g_subprocess_force_exit(owned.get()); });

  // The wait and its time-out run on a context of this thread's own, so the
  // event loop is never involved.
  struct Wait {
    GSubprocess* child;
    bool ended = false;
    bool timed_out = false;
  } wait{process};
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  g_subprocess_wait_async(
      process, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        (void)g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        static_cast<Wait*>(data)->ended = true;
      },
      &wait);
  GSource* timer = g_timeout_source_new(static_cast<guint>(bound.count()));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        w->timed_out = true;
        g_subprocess_force_exit(w->child);
        return G_SOURCE_REMOVE;
      },
      &wait, nullptr);
  g_source_attach(timer, context);
  while (!wait.ended) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  at_exit.release();
  if (wait.timed_out) return fail(command.program + " did not end within " + std::to_string(bound.count()) + " ms");
  return exit_status(process);
}

Result<Output> run_and_capture(const Command& command, const CaptureLimits& limits) {
  if (limits.cancel && g_cancellable_is_cancelled(limits.cancel)) return fail(command.program + " was not started: cancelled");
  pid_t group = 0;
  auto child = launch(command,
                      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
                      &group);
  if (!child) return fail(child.error());
  Capture capture(child->get(), group, limits);
  capture.run();
  if (capture.why) {
    std::string text = command.program + " was ended: " + *capture.why;
    std::fprintf(stderr, "host: %s\n", text.c_str());
    return fail(std::move(text));
  }
  Output result;
  result.out = std::move(capture.out.text);
  result.err = std::move(capture.err.text);
  result.status = capture.exited ? exit_status(child->get()) : -1;
  return result;
}

Result<int> spawn_process(const Command& command) {
  // GSubprocess watches every child from GLib's worker thread, so a child we
  // never wait for is still reaped when it ends.
  auto child = launch(command, inherit_flags(command));
  if (!child) return fail(child.error());
  const char* id = g_subprocess_get_identifier(child->get());
  return id ? std::atoi(id) : 0;
}

Result<std::string> current_exe_path() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n < 0) return fail(std::strerror(errno));
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace lumora::host
