#include "host/process.h"

#include <gio/gio.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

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

Result<GPtr<GSubprocess>> launch(const Command& command, GSubprocessFlags flags) {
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
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error);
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

}  // namespace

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

Result<Output> run_and_capture(const Command& command) {
  auto child = launch(command, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                             G_SUBPROCESS_FLAGS_STDERR_PIPE));
  if (!child) return fail(child.error());
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* error = nullptr;
  if (!g_subprocess_communicate(child->get(), nullptr, nullptr, &out, &err, &error)) {
    return fail(take_error(error));
  }
  Output result;
  auto copy = [](GBytes* bytes) {
    std::string text;
    if (bytes) {
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      text.assign(data ? data : "", size);
      g_bytes_unref(bytes);
    }
    return text;
  };
  result.out = copy(out);
  result.err = copy(err);
  result.status = exit_status(child->get());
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
