// The blocking bodies of the sign-in commands, run on the blocking pool. Each
// builds its own sign-in context, logs one line of words and answers the
// outcome; no token, ticket or user id is ever logged.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "shared-signin/src/net/signin_error.h"

namespace lumora::signin {

// Access token -> ticket -> client session -> shared record, under the lock.
std::expected<void, shared_signin::SigninError> signin_mint_task(const std::filesystem::path& dir,
                                                                 std::string access);
// Ticket -> client session -> shared record, under the lock.
std::expected<void, shared_signin::SigninError> signin_adopt_task(const std::filesystem::path& dir,
                                                                  std::string ticket);
// Sign-out everywhere: true when a valid record was removed, false when none was.
std::expected<bool, shared_signin::SigninError> signin_forget_task(const std::filesystem::path& dir);

}  // namespace lumora::signin
