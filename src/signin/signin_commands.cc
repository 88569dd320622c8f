#include "src/signin/signin_commands.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "context/page_address.h"
#include "host/exit_hold.h"
#include "host/runtime.h"
#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/net/signin_context.h"
#include "shared-signin/src/net/signin_folder.h"
#include "shared-signin/src/net/signin_log.h"
#include "src/commands/own_page.h"
#include "src/commands/panel_url.h"
#include "src/signin/signed_out_seen.h"
#include "src/signin/signin_switch.h"
#include "src/signin/signin_tasks.h"
#include "src/signin/web_session.h"

namespace lumora::signin {
namespace {

namespace ss = lumora::shared_signin;

// Sign-in work holds the device lock and writes the record or the marker:
// the process's exit waits for it (its service calls have their own
// time-outs), and should the wait's bound run out first, its lock is released
// before the process ends.
host::ExitHold hold_exit_for(const char* what) {
  return host::hold_exit(what, [] { ss::DeviceLock::release_all_held(); });
}

using WriteTask = std::expected<void, ss::SigninError> (*)(const std::filesystem::path&, std::string);

// mint and share: the same steps around their own blocking body.
void write_record_command(const host::Invoke& call, commands::Responder respond, const char* key,
                          WriteTask task, const char* what) {
  auto window = host::calling_window(call);
  if (!window) return respond(host::fail(window.error()));
  auto value = host::read_command_arg<std::string>(call, key);
  if (!value) return respond(host::fail(value.error()));
  // The guard comes first, so a foreign page learns nothing of the switch.
  if (!commands::is_own_page(call)) return respond(host::fail("no"));
  if (!shared_signin_enabled()) return respond(Json(false));

  // "worker" when the blocking pool gives no result (the job failed or never ran).
  host::spawn_blocking_task(
      [task, dir = ss::signin_dir(), given = std::move(*value), hold = hold_exit_for(what)]() mutable {
        auto outcome = task(dir, std::move(given));
        hold.release();
        return outcome;
      },
      [respond = std::move(respond)](auto outcome) mutable {
        if (!outcome) return respond(host::fail("worker"));
        if (!*outcome) return respond(host::fail(outcome->error().word()));
        respond(Json(true));
      });
}

using Forgot = std::expected<bool, std::string>;

// Sign-out everywhere, then then(outcome); false without touching anything
// when the switch is off.
void forget_shared_signin(std::move_only_function<void(Forgot)> then) {
  if (!shared_signin_enabled()) return then(false);
  host::spawn_blocking_task([dir = ss::signin_dir(), hold = hold_exit_for("a sign-out")]() mutable {
                              auto outcome = signin_forget_task(dir);
                              hold.release();
                              return outcome;
                            },
                            [then = std::move(then)](auto outcome) mutable {
                              if (!outcome) return then(std::unexpected(std::string("worker")));
                              if (!*outcome) return then(std::unexpected(outcome->error().word()));
                              then(**outcome);
                            });
}

}  // namespace

void pelko_signin_mint(host::Invoke call, commands::Responder respond) {
  write_record_command(call, std::move(respond), "access", signin_mint_task, "a sign-in mint");
}

void pelko_signin_share(host::Invoke call, commands::Responder respond) {
  write_record_command(call, std::move(respond), "ticket", signin_adopt_task, "a sign-in share");
}

void pelko_signin_forget(host::Invoke, commands::Responder respond) {
  forget_shared_signin([respond = std::move(respond)](Forgot forgot) mutable {
    if (!forgot) return respond(host::fail(forgot.error()));
    respond(Json(*forgot));
  });
}

void pelko_signin_forget_here(host::Invoke call, commands::Responder respond) {
  auto window = host::calling_window(call);
  if (!window) return respond(host::fail(window.error()));
  if (!commands::is_own_page(call)) return respond(host::fail("no"));
  forget_shared_signin([respond = std::move(respond), window = *window](Forgot forgot) mutable {
    // A failed sign-out leaves the marker, the seen value and the page alone.
    if (!forgot) return respond(host::fail(forgot.error()));

    // This shell's own sign-out is no news to its watch.
    last_seen_signed_out_at().exchange(ss::read_signed_out_at(ss::signin_dir()));
    ss::signin_log("forget: this app clears its cookies now");
    std::optional<std::string> panel;
    if (auto parsed = context::parse_url(commands::DEFAULT_PANEL_URL)) panel = parsed->text();
    (void)clear_web_session_then_load(window, panel);
    respond(Json(*forgot));
  });
}

commands::Answer pelko_signin_state(const host::Invoke& call) {
  auto window = host::calling_window(call);
  if (!window) return host::fail(window.error());
  if (!commands::is_own_page(call)) return host::fail("no");
  bool signed_in = false;
  if (shared_signin_enabled()) {
    // No lock and no network: a look at the store, failures counting as none.
    const ss::SigninContext context = ss::SigninContext::create(ss::signin_dir());
    const auto record = context.vault.load();
    signed_in = record.has_value() && record->has_value();
  }
  return Json{{"signed_in", signed_in}};
}

}  // namespace lumora::signin
