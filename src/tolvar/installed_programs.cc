#include "src/tolvar/installed_programs.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/caller_watch.h"
#include "host/exit_hold.h"
#include "host/host.h"
#include "host/process.h"
#include "host/runtime.h"
#include "src/tolvar/tolvar_commands.h"

namespace lumora::tolvar {

host::CaptureLimits installed_query_limits() {
  host::CaptureLimits limits;
  limits.max_bytes = kInstalledQueryMaxBytes;
  limits.time_limit = kInstalledQueryTimeLimit;
  return limits;
}

Json query_installed_programs(const host::CaptureLimits& limits) {
  host::Command command = host::new_command("powershell");
  command.arg("-NoProfile")
      .arg("-NonInteractive")
      .arg("-ExecutionPolicy")
      .arg("Bypass")
      .arg("-Command")
      .arg(std::string(installed_programs_script))
      .flags(host::CREATE_NO_WINDOW);
  // Its exit status and standard error say nothing the list does not. A run
  // ended by a limit is bad output, as is one that cannot start.
  auto output = host::run_and_capture(command, limits);
  if (!output) return Json::array();
  return parse_installed_programs(output->out);
}

namespace {

struct Waiter {
  commands::Responder respond;
  host::CallerWatch watch;
};

// One run of the query and the calls that share its result.
struct SharedQuery {
  std::vector<Waiter> waiters;
  std::shared_ptr<GCancellable> cancel{g_cancellable_new(), g_object_unref};
  host::ExitHold exit_hold;
};

struct Queries {
  std::mutex mutex;
  std::shared_ptr<SharedQuery> running;  // the run a new call joins
};

Queries& queries() {
  static auto* q = new Queries;  // never destroyed: workers may use it at exit
  return *q;
}

// Asked while the query runs. Once no caller's page is left, the run stops
// taking new callers, so a call that comes later gets a run of its own.
bool anyone_waits(const std::weak_ptr<SharedQuery>& weak) {
  auto query = weak.lock();
  if (!query) return false;
  std::lock_guard lock(queries().mutex);
  for (const auto& waiter : query->waiters) {
    if (waiter.watch.waiting()) return true;
  }
  if (queries().running == query) queries().running.reset();
  return false;
}

void answer_waiters(const std::shared_ptr<SharedQuery>& query, host::Result<Json> answer) {
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(queries().mutex);
    if (queries().running == query) queries().running.reset();
    waiters = std::move(query->waiters);
  }
  query->exit_hold.release();
  // Each page that still waits gets the list; one that has gone gets no copy.
  std::size_t last = waiters.size();
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    if (waiters[i].watch.waiting()) last = i;
  }
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    auto& waiter = waiters[i];
    if (!answer) {
      waiter.respond(host::fail(answer.error()));
    } else if (i == last) {
      waiter.respond(std::move(*answer));
    } else {
      waiter.respond(waiter.watch.waiting() ? *answer : Json::array());
    }
  }
}

void start_query(const std::shared_ptr<SharedQuery>& query) {
  host::CaptureLimits limits = installed_query_limits();
  limits.cancel = query->cancel.get();
  limits.still_wanted = [weak = std::weak_ptr<SharedQuery>(query)] { return anyone_waits(weak); };
  // At exit the query and what it started are ended, not waited for.
  query->exit_hold = host::drop_at_exit("installed-programs query",
                                        [cancel = query->cancel] { g_cancellable_cancel(cancel.get()); });
  host::spawn_blocking_task(
      // The continuation holds the query, and with it the cancellable, until the job has run.
      [limits = std::move(limits)] { return query_installed_programs(limits); },
      [query](host::Result<Json> answer) { answer_waiters(query, std::move(answer)); });
}

}  // namespace

void pelko_tolvar_installed(host::Invoke call, commands::Responder respond) {
  if (host::exit_started()) return respond(Json::array());
  Waiter waiter{std::move(respond), host::watch_caller(call)};
  std::lock_guard lock(queries().mutex);
  if (auto& running = queries().running) {
    running->waiters.push_back(std::move(waiter));
    return;
  }
  auto query = std::make_shared<SharedQuery>();
  query->waiters.push_back(std::move(waiter));
  queries().running = query;
  start_query(query);
}

}  // namespace lumora::tolvar
