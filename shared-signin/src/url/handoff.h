// The session hand-off address: the service takes a single-use ticket, signs
// the web view in and sends it on to a path of its own origin.
#pragma once

#include <string>
#include <string_view>

namespace lumora::shared_signin {

// origin + "/api/sso/session?ticket=" + url_encode(ticket) + "&next=" + url_encode(next).
std::string session_url(std::string_view origin, std::string_view ticket, std::string_view next);
// The same with the current sign-in settings' origin.
std::string session_url(std::string_view ticket, std::string_view next);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" as "%XX" (upper-case hex).
std::string url_encode(std::string_view text);

// The path, query and fragment of an address, always beginning with exactly
// one "/", so the hand-off can only lead back to the service's own origin.
std::string sanitize_next(std::string_view address);

}  // namespace lumora::shared_signin
