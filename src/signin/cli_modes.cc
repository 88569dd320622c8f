#include "src/signin/cli_modes.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/exit_hold.h"
#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/net/sign_out.h"
#include "shared-signin/src/net/signin_context.h"
#include "shared-signin/src/net/signin_folder.h"

namespace lumora::signin {

namespace {

namespace ss = lumora::shared_signin;

[[noreturn]] void finish(std::FILE* stream, const std::string& line, int code) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  std::exit(code);
}

// SIGTERM, SIGINT or SIGHUP during a sign-out would cut it off with the lock
// held and the record or marker half done. A handler passes them to a thread
// of their own instead: the sign-out finishes (its service call has its own
// time-outs) and prints its outcome; should it outlast the exit bound, its
// lock is released and the mode ends with "interrupted". A handler, not a
// blocked mask and sigwait: threads the libraries started before us (the
// engine's heap scavenger starts at load time) would not block the signals,
// and one of them taking a signal would end the process.
int g_signal_pipe = -1;

void pass_signal_on(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!::write(g_signal_pipe, &byte, 1);
  errno = saved;
}

void finish_sign_out_on_exit_signals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // the signals act as they always did
  try {
    std::thread([read_end = fds[0]] {
      unsigned char byte = 0;
      while (::read(read_end, &byte, 1) < 0 && errno == EINTR) {
      }
      host::finish_exit_work(host::kExitWaitBound);
    }).detach();
  } catch (const std::exception&) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;  // no thread to spare: the signals act as they always did
  }
  g_signal_pipe = fds[1];
  struct sigaction action {};
  action.sa_handler = pass_signal_on;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace

void run_signin_cli_modes(const std::vector<std::string>& args) {
  const auto has = [&](const char* flag) { return std::ranges::find(args, flag) != args.end(); };
  const bool sign_out = has("--pelko-signout");
  const bool state = has("--pelko-signin-state");
  if (!state && !sign_out) return;

  const ss::SigninContext context = ss::SigninContext::create(ss::signin_dir());
  if (state) {
    // A store that fails is reported as signed out, like no record.
    const auto record = context.vault.load();
    const bool signed_in = record.has_value() && record->has_value();
    finish(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out"), 0);
  }
  finish_sign_out_on_exit_signals();
  // Never released: the process ends from finish once the outcome is printed.
  [[maybe_unused]] const host::ExitHold hold = host::hold_exit("a sign-out", [] {
    ss::DeviceLock::release_all_held();
    std::fputs("shared sign-in: sign-out failed (interrupted)\n", stderr);
    std::fflush(stderr);
    std::_Exit(2);
  });
  const auto outcome = ss::sign_out_everywhere(context);
  if (!outcome) finish(stderr, "shared sign-in: sign-out failed (" + outcome.error().word() + ")", 2);
  finish(stdout,
         std::string("shared sign-in: signed out (") + (*outcome ? "record removed" : "no record") + ")", 0);
}

}  // namespace lumora::signin
