// Child processes, always from an argv list and never through a shell.
// Windows creation flags are recorded in the description and ignored here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/result.h"

typedef struct _GCancellable GCancellable;

namespace lumora::host {

inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;

struct Command {
  std::string program;  // a bare name is looked up on PATH
  std::vector<std::string> args;
  std::uint32_t creation_flags = 0;
  // Standard output and error go nowhere; otherwise they are the shell's own.
  bool discard_output = false;

  Command& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
  Command& flags(std::uint32_t value) {
    creation_flags = value;
    return *this;
  }
  Command& quiet() {
    discard_output = true;
    return *this;
  }
};

struct Output {
  int status = -1;       // exit code, or -1 when ended by a signal
  std::string out;       // standard output, raw bytes
  std::string err;       // standard error, raw bytes
};

// Bounds on a captured run. Past any of them the child and the children it
// left in its process group are ended, and the run fails with a text saying
// why.
struct CaptureLimits {
  // Of each of standard output and error.
  std::size_t max_bytes = 64u << 20;
  // From the start until both streams have closed.
  std::chrono::milliseconds time_limit{60000};
  // Cancelled from any thread: the child and its group are ended at once,
  // in the cancelling thread, before g_cancellable_cancel returns.
  GCancellable* cancel = nullptr;
  // Asked a few times a second while the child runs: false ends it, since
  // nobody waits for its output any more.
  std::function<bool()> still_wanted;
};

Command new_command(std::string program);

// Finds a program: a name holding "/" is taken as it is; a bare name is searched
// in the absolute entries of PATH only (never the working directory).
Result<std::string> find_program(const std::string& name);

// A program or argument holding NUL is never started (it would reach the child
// cut short): the start fails with a text saying which one holds it. This is
// that check of the arguments alone, for callers that must know before.
Result<void> refuse_nul_arguments(const Command& command);

// Runs to the end, standard input inherited; the exit code (-1 for a signal).
// Failure to start: the system's text.
Result<int> run_and_wait(const Command& command);
// The same, never waiting beyond `bound`: a child that has not ended by then
// is ended, and the run fails with a text saying so. A child still waited for
// when the shell exits is ended with it. Blocks the calling thread only, on a
// context of its own; not for the event-loop thread.
Result<int> run_and_wait(const Command& command, std::chrono::milliseconds bound);
// Runs to the end with standard output and error captured, no standard input,
// in a process group of its own. When the child has exited but something it
// left still holds its output open, that is ended after a short grace and
// the output read so far is the child's.
Result<Output> run_and_capture(const Command& command, const CaptureLimits& limits = {});
// Starts without waiting, standard input inherited; the child is still reaped
// when it ends. Gives its pid.
Result<int> spawn_process(const Command& command);

Result<std::string> current_exe_path();

}  // namespace lumora::host
