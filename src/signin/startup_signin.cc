#include "src/signin/startup_signin.h"

#include <expected>

#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/net/service_calls.h"
#include "shared-signin/src/net/signin_context.h"
#include "shared-signin/src/net/signin_folder.h"
#include "shared-signin/src/net/signin_log.h"
#include "shared-signin/src/url/handoff.h"
#include "src/signin/signed_out_seen.h"
#include "src/signin/signin_switch.h"

namespace lumora::signin {
namespace {

namespace ss = lumora::shared_signin;

// Why "main" opens on the panel and lets the page sign in by itself.
enum class OwnSigninReason { NoRecord, Refused, Offline, Busy, NoVault };

const char* word_of(OwnSigninReason reason) {
  switch (reason) {
    case OwnSigninReason::NoRecord:
      return "no-record";
    case OwnSigninReason::Refused:
      return "refused";
    case OwnSigninReason::Offline:
      return "offline";
    case OwnSigninReason::Busy:
      return "busy";
    case OwnSigninReason::NoVault:
      break;
  }
  return "no-vault";
}

// Refreshes the stored record, stores the new refresh token for every shell
// and trades the new access token for a ticket. The lock is released when
// this returns, before anything is logged.
std::expected<std::string, OwnSigninReason> hand_off_address(const ss::SigninContext& context,
                                                             const std::string& panel_url) {
  auto lock = ss::DeviceLock::acquire(context.dir, context.lock_timeout);
  if (!lock) return std::unexpected(OwnSigninReason::Busy);

  auto stored = context.vault.load();
  if (!stored) return std::unexpected(OwnSigninReason::NoVault);
  if (!stored->has_value()) return std::unexpected(OwnSigninReason::NoRecord);
  const ss::SharedRecord& record = **stored;

  lock->touch();
  auto refreshed = ss::refresh_session(context.client, record.refresh_token);
  if (!refreshed) {
    if (refreshed.error() != ss::NetError::Refused) return std::unexpected(OwnSigninReason::Offline);
    // The service no longer knows this sign-in: no shell should offer it
    // again, unless another holder took the lock over meanwhile.
    if (!lock->confirm()) return std::unexpected(OwnSigninReason::Busy);
    (void)context.vault.clear();
    return std::unexpected(OwnSigninReason::Refused);
  }

  auto renewed = ss::SharedRecord::create(record.user_id, refreshed->refresh_token);
  if (!renewed) return std::unexpected(OwnSigninReason::NoVault);
  if (!lock->confirm()) return std::unexpected(OwnSigninReason::Busy);
  if (!context.vault.store(renewed->to_json())) return std::unexpected(OwnSigninReason::NoVault);

  lock->touch();
  auto ticket = ss::mint_ticket(context.client, refreshed->token);
  if (!ticket) {
    if (ticket.error() != ss::NetError::Refused) return std::unexpected(OwnSigninReason::Offline);
    if (!lock->confirm()) return std::unexpected(OwnSigninReason::Busy);
    (void)context.vault.clear();
    return std::unexpected(OwnSigninReason::Refused);
  }
  return ss::session_url(*ticket, ss::sanitize_next(panel_url));
}

}  // namespace

std::string resolve_start_url(const std::string& panel_url) {
  if (!shared_signin_enabled()) {
    ss::signin_log("start: off");
    return panel_url;
  }
  std::expected<std::string, OwnSigninReason> address;
  {
    const ss::SigninContext context = ss::SigninContext::create(ss::signin_dir());
    // Sign-outs made before this start are never news to this shell.
    last_seen_signed_out_at().exchange(ss::read_signed_out_at(context.dir));
    address = hand_off_address(context, panel_url);
  }
  if (!address) {
    ss::signin_log(std::string("start: own sign-in (") + word_of(address.error()) + ")");
    return panel_url;
  }
  ss::signin_log("start: shared session \u2192 ticket hand-off");
  return std::move(*address);
}

}  // namespace lumora::signin
