#include "src/signin/signin_tasks.h"

#include <optional>

#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/net/record.h"
#include "shared-signin/src/net/service_calls.h"
#include "shared-signin/src/net/sign_out.h"
#include "shared-signin/src/net/signin_context.h"
#include "shared-signin/src/net/signin_log.h"
#include "shared-signin/src/net/text.h"

namespace lumora::signin {
namespace {

namespace ss = lumora::shared_signin;
using Outcome = std::expected<void, ss::SigninError>;

// The page's value exactly as given: only the emptiness test trims it.
Outcome write_record(const ss::SigninContext& context, const std::optional<std::string>& access,
                     const std::string& given_ticket) {
  auto lock = ss::DeviceLock::acquire(context.dir, context.lock_timeout);
  if (!lock) return std::unexpected(ss::SigninError::busy());

  std::string minted;
  if (access) {
    lock->touch();
    auto ticket = ss::mint_ticket(context.client, *access);
    if (!ticket) return std::unexpected(ss::SigninError::from(ticket.error()));
    minted = std::move(*ticket);
  }

  lock->touch();
  auto session = ss::client_session(context.client, access ? minted : given_ticket);
  if (!session) return std::unexpected(ss::SigninError::from(session.error()));

  // The session's access token is not kept: only the refresh token is shared.
  auto record = ss::SharedRecord::create(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(ss::SigninError::no_vault());
  // Taken over while the calls ran (a stall past 20 s): this holder stores nothing.
  if (!lock->confirm()) return std::unexpected(ss::SigninError::busy());
  if (!context.vault.store(record->to_json())) return std::unexpected(ss::SigninError::no_vault());
  return {};
}

Outcome run_write(const std::filesystem::path& dir, const char* area, const char* empty_word,
                  std::string value, bool value_is_access) {
  Outcome outcome;
  {
    const ss::SigninContext context = ss::SigninContext::create(dir);
    if (ss::trim_unicode_space(value).empty()) {
      outcome = std::unexpected(ss::SigninError::word_of(empty_word));
    } else if (value_is_access) {
      outcome = write_record(context, value, {});
    } else {
      outcome = write_record(context, std::nullopt, value);
    }
  }
  value.clear();
  std::string line = area;
  line += outcome ? ": shared record written" : ": " + outcome.error().word();
  ss::signin_log(line);
  return outcome;
}

}  // namespace

Outcome signin_mint_task(const std::filesystem::path& dir, std::string access) {
  return run_write(dir, "mint", "bad-token", std::move(access), true);
}

Outcome signin_adopt_task(const std::filesystem::path& dir, std::string ticket) {
  return run_write(dir, "adopt", "bad-ticket", std::move(ticket), false);
}

std::expected<bool, ss::SigninError> signin_forget_task(const std::filesystem::path& dir) {
  std::expected<bool, ss::SigninError> outcome;
  {
    const ss::SigninContext context = ss::SigninContext::create(dir);
    outcome = ss::sign_out_everywhere(context);
  }
  if (!outcome) {
    ss::signin_log("forget: " + outcome.error().word());
  } else {
    ss::signin_log(*outcome ? "forget: record removed" : "forget: no record");
  }
  return outcome;
}

}  // namespace lumora::signin
