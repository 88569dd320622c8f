#include "src/speech/bounded_wait.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/exit_hold.h"

namespace lumora::speech {
namespace {

// Children look programs up as the shell does: never in the working directory.
std::string absolute_path_entries() {
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::string kept;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path[start] == '/') {
      if (!kept.empty()) kept += ':';
      kept.append(path, start, end - start);
    }
    start = end + 1;
  }
  return kept;
}

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

struct Wait {
  GSubprocess* child = nullptr;
  bool ended = false;
  bool timed_out = false;
};

void on_ended(GObject* source, GAsyncResult* result, gpointer data) {
  (void)g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
  static_cast<Wait*>(data)->ended = true;
}

gboolean on_time_out(gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  wait->timed_out = true;
  g_subprocess_force_exit(wait->child);
  return G_SOURCE_REMOVE;
}

}  // namespace

host::Result<int> run_and_wait_within(const host::Command& command, std::chrono::milliseconds bound) {
  for (const auto& arg : command.args) {
    if (arg.find('\0') != std::string::npos) {
      return host::fail("an argument of " + command.program + " holds a NUL character");
    }
  }
  auto program = host::find_program(command.program);
  if (!program) return host::fail(program.error());
  std::vector<const char*> argv{program->c_str()};
  for (const auto& arg : command.args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  int flags = G_SUBPROCESS_FLAGS_STDIN_INHERIT;
  if (command.discard_output) flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(flags));
  g_subprocess_launcher_setenv(launcher, "PATH", absolute_path_entries().c_str(), TRUE);
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  if (!child) return host::fail(take_error(error));

  std::shared_ptr<GSubprocess> owned(child, g_object_unref);
  // A child still running when the shell exits is ended with it.
  host::ExitHold at_exit =
      host::drop_at_exit(command.program + " wait", [owned] { g_subprocess_force_exit(owned.get()); });

  // The wait and its time-out run on a context of this thread's own, so the
  // event loop is never involved.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Wait wait;
  wait.child = child;
  g_subprocess_wait_async(child, nullptr, on_ended, &wait);
  GSource* timer = g_timeout_source_new(static_cast<guint>(bound.count()));
  g_source_set_callback(timer, on_time_out, &wait, nullptr);
  g_source_attach(timer, context);
  while (!wait.ended) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  at_exit.release();
  if (wait.timed_out) {
    return host::fail(command.program + " did not end within " + std::to_string(bound.count()) + " ms");
  }
  return g_subprocess_get_if_exited(child) ? g_subprocess_get_exit_status(child) : -1;
}

}  // namespace lumora::speech
