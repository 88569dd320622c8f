// Sign-out everywhere: under the device lock, log the stored refresh token out
// at the service, remove the shared record and move the signed-out marker on.
#pragma once

#include <expected>

#include "shared-signin/src/net/signin_context.h"
#include "shared-signin/src/net/signin_error.h"

namespace lumora::shared_signin {

// True when a valid record was stored, false when none was. Fails only with
// Busy (lock not taken) or NoVault (the store could not be read or cleared).
std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& context);

}  // namespace lumora::shared_signin
