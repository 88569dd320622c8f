// The blocking HTTPS client of the sign-in calls (libcurl, loaded at the first
// call; one easy handle per call). TLS is always verified.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shared-signin/src/net/signin_settings.h"

namespace lumora::shared_signin {

struct SigninHttpClient {
  std::string origin;
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds timeout{8000};  // sending, waiting and reading together
  std::string user_agent = "PelkoDesktop-Signin/0.1.0";
};

// The client of the sign-in calls, from the current settings.
SigninHttpClient signin_http_client();

// A reply as far as it was read: a non-2xx status ends the transfer before
// the body, and body_complete is false when a 2xx body could not be read.
struct HttpReply {
  long status = 0;
  std::string body;
  bool body_complete = false;
};

// Why nothing usable came back: nothing was sent, or no status arrived.
struct HttpSendFailure {};

// True for a value that may go into a header: no byte 0x00-0x1F or 0x7F.
bool is_header_safe(std::string_view value);

// POST origin + path with a JSON body and, when given, "Authorization:
// Bearer <token>" (refused unsent when the token is not header-safe).
std::expected<HttpReply, HttpSendFailure> post_json(const SigninHttpClient& client,
                                                    std::string_view path, const std::string& body,
                                                    std::optional<std::string_view> bearer = {});

// The same POST, without a bearer, that ends once the final status has
// arrived: no body is read, whatever the status.
std::expected<long, HttpSendFailure> post_json_status(const SigninHttpClient& client,
                                                      std::string_view path, const std::string& body);

}  // namespace lumora::shared_signin
