// The sign-in log: one line on standard error, "[pelko-signin] " and the
// text. Only words go here, never a token, ticket, user id or credential.
#pragma once

#include <string_view>

namespace lumora::shared_signin {

void signin_log(std::string_view text);

}  // namespace lumora::shared_signin
