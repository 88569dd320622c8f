// The sign-in page commands: mint and share put a sign-in into the shared
// record, forget and forget-here sign out everywhere, state reports whether a
// record is stored. Their network and store work runs on the blocking pool.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "host/runtime.h"
#include "context/page_address.h"
#include "shared-signin/src/net/signin_context.h"
#include "shared-signin/src/net/signin_folder.h"
#include "shared-signin/src/net/signin_log.h"
#include "src/main/command_bodies.h"
#include "src/main/own_page.h"
#include "src/main/panel_url.h"
#include "src/signin/signed_out_seen.h"
#include "src/signin/signin_switch.h"
#include "src/signin/signin_tasks.h"
#include "src/signin/web_session.h"

namespace lumora::commands {
namespace {

namespace ss = lumora::shared_signin;
using signin::shared_signin_enabled;

using WriteTask = std::expected<void, ss::SigninError> (*)(const std::filesystem::path&, std::string);

// mint and share: the same steps around their own blocking body.
void write_record_command(host::Invoke& call, const char* key, WriteTask task) {
  auto window = host::calling_window(call);
  if (!window) return host::reply_to_page(call, host::fail(window.error()));
  auto value = host::read_command_arg<std::string>(call, key);
  if (!value) return host::reply_to_page(call, host::fail(value.error()));
  // The guard comes first, so a foreign page learns nothing of the switch.
  if (!shell::is_own_page(*window)) return host::reply_to_page(call, host::fail("no"));
  if (!shared_signin_enabled()) return host::reply_to_page(call, Json(false));

  // "worker" when the blocking pool gives no result (the job failed or never ran).
  host::spawn_blocking_task(
      [task, dir = ss::signin_dir(), given = std::move(*value)]() mutable { return task(dir, std::move(given)); },
      [call = std::move(call)](auto outcome) mutable {
        if (!outcome) return host::reply_to_page(call, host::fail("worker"));
        if (!*outcome) return host::reply_to_page(call, host::fail(outcome->error().word()));
        host::reply_to_page(call, Json(true));
      });
}

using Forgot = std::expected<bool, std::string>;

// Sign-out everywhere, then then(outcome); false without touching anything
// when the switch is off.
void forget_shared_signin(std::move_only_function<void(Forgot)> then) {
  if (!shared_signin_enabled()) return then(false);
  host::spawn_blocking_task([dir = ss::signin_dir()] { return signin::signin_forget_task(dir); },
                            [then = std::move(then)](auto outcome) mutable {
                              if (!outcome) return then(std::unexpected(std::string("worker")));
                              if (!*outcome) return then(std::unexpected(outcome->error().word()));
                              then(**outcome);
                            });
}

}  // namespace

void pelko_signin_mint(host::Invoke call) {
  write_record_command(call, "access", signin::signin_mint_task);
}

void pelko_signin_share(host::Invoke call) {
  write_record_command(call, "ticket", signin::signin_adopt_task);
}

void pelko_signin_forget(host::Invoke call) {
  forget_shared_signin([call = std::move(call)](Forgot forgot) mutable {
    if (!forgot) return host::reply_to_page(call, host::fail(forgot.error()));
    host::reply_to_page(call, Json(*forgot));
  });
}

void pelko_signin_forget_here(host::Invoke call) {
  auto window = host::calling_window(call);
  if (!window) return host::reply_to_page(call, host::fail(window.error()));
  if (!shell::is_own_page(*window)) return host::reply_to_page(call, host::fail("no"));
  forget_shared_signin([call = std::move(call), window = *window](Forgot forgot) mutable {
    // A failed sign-out leaves the marker, the seen value and the page alone.
    if (!forgot) return host::reply_to_page(call, host::fail(forgot.error()));

    // This shell's own sign-out is no news to its watch.
    signin::last_seen_signed_out_at().exchange(ss::read_signed_out_at(ss::signin_dir()));
    ss::signin_log("forget: this app clears its cookies now");
    std::optional<std::string> panel;
    if (auto parsed = context::parse_url(shell::DEFAULT_PANEL_URL)) panel = parsed->text();
    (void)signin::clear_web_session_then_load(window, panel);
    host::reply_to_page(call, Json(*forgot));
  });
}

void pelko_signin_state(host::Invoke call) {
  auto window = host::calling_window(call);
  if (!window) return host::reply_to_page(call, host::fail(window.error()));
  if (!shell::is_own_page(*window)) return host::reply_to_page(call, host::fail("no"));
  bool signed_in = false;
  if (shared_signin_enabled()) {
    // No lock and no network: a look at the store, failures counting as none.
    const ss::SigninContext context = ss::SigninContext::create(ss::signin_dir());
    const auto record = context.vault.load();
    signed_in = record.has_value() && record->has_value();
  }
  host::reply_to_page(call, Json{{"signed_in", signed_in}});
}

}  // namespace lumora::commands
