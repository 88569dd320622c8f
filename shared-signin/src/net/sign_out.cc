#include "shared-signin/src/net/sign_out.h"

#include <algorithm>
#include <limits>

#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/net/signin_folder.h"

namespace lumora::shared_signin {

std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& context) {
  auto lock = DeviceLock::acquire(context.dir, context.lock_timeout);
  if (!lock) return std::unexpected(SigninError::busy());

  // A locked keyring may prompt here for as long as the user takes; the hold
  // keeps itself fresh meanwhile, so it is never taken over as left behind.
  auto record = context.vault.load();
  if (!record) return std::unexpected(SigninError::no_vault());

  if (record->has_value()) {
    lock->touch();
    post_logout(context.client, (*record)->refresh_token);
  }

  // A holder that stalled past the lock's 20 s (the logout can take 8 s, a
  // stopped process any time) may have been taken over meanwhile: it then
  // changes nothing. Cleared also when the stored text was no valid record.
  if (!lock->confirm()) return std::unexpected(SigninError::busy());
  if (!context.vault.clear()) return std::unexpected(SigninError::no_vault());

  if (!lock->confirm()) return std::unexpected(SigninError::busy());
  const std::int64_t now = now_millis();
  const std::int64_t old = read_signed_out_at(context.dir);
  const std::int64_t next =
      old == std::numeric_limits<std::int64_t>::max() ? old : std::max(now, old + 1);
  (void)write_signed_out_at(context.dir, next);

  lock->release();
  return record->has_value();
}

}  // namespace lumora::shared_signin
