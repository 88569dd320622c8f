// The four calls of the service's sign-in interface. Blocking; callers hold
// the device lock. Tokens and tickets are never logged.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "shared-signin/src/net/http_client.h"

namespace lumora::shared_signin {

enum class NetError : std::uint8_t {
  Refused = 0,      // 401 or 403
  Unavailable = 1,  // not sent or not completed, or any other non-2xx status
  BadReply = 2,     // a 2xx reply without the JSON that the call needs
};

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

struct RefreshedSession {
  std::string token;          // new access token
  std::string refresh_token;  // new refresh token
};

// Classifies a reply: Refused, the parsed 2xx body, BadReply or Unavailable.
std::expected<nlohmann::json, NetError> read_json_response(HttpReply reply);

// Access token -> single-use ticket of at least 16 bytes.
std::expected<std::string, NetError> mint_ticket(const SigninHttpClient& client,
                                                 const std::string& access);
// Ticket -> the user's id and a fresh pair of tokens.
std::expected<ClientSession, NetError> client_session(const SigninHttpClient& client,
                                                      const std::string& ticket);
// Refresh token -> new access token and refresh token.
std::expected<RefreshedSession, NetError> refresh_session(const SigninHttpClient& client,
                                                          const std::string& refresh_token);
// Logs the refresh token out everywhere; the outcome is ignored.
void post_logout(const SigninHttpClient& client, const std::string& refresh_token);

}  // namespace lumora::shared_signin
