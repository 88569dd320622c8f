/*
 * Makes the service's four sign-in requests and turns the replies into values or a NetError. The
 * three that need an answer go through call, which serialises the body, posts it and has
 * read_json_response classify the reply; each then copies the strings it needs out of the parsed
 * JSON. The ticket from mint_ticket is what client_session takes. Logout skips this path and
 * reports nothing, and none of the calls retries.
 */
#include "shared-signin/src/net/service_calls.h"

namespace lumora::shared_signin {

namespace {

using nlohmann::json;

// Compact, keys in byte order (json keeps its members sorted).
std::string body_of(const json& object) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<json, NetError> call(const SigninHttpClient& client, std::string_view path,
                                   const json& body,
                                   std::optional<std::string_view> bearer = {}) {
  auto reply = post_json(client, path, body_of(body), bearer);
  if (!reply) return std::unexpected(NetError::Unavailable);
  return read_json_response(std::move(*reply));
}

// The result points into object and is valid only as long as that is, so callers copy it before
// their reply goes away. A missing key and a value of another type both give null; an empty string
// does not.
const std::string* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::expected<json, NetError> read_json_response(HttpReply reply) {
  // 401 and 403 differ only in the bit of value 2, so setting it maps both to 403 and no other
  // status: 401 | 2 is 403, while 402 | 2 stays 402.
  if ((reply.status | 2) == 403) return std::unexpected(NetError::Refused);
  if (reply.status >= 200 && reply.status <= 299) {
    // Checked before parsing, because a cut-off body can still be valid JSON: 12 may be the start
    // of 123.
    if (!reply.body_complete) return std::unexpected(NetError::BadReply);
    // The JSON reader would skip a byte-order mark; only white space may surround the value.
    if (reply.body.starts_with("\xEF\xBB\xBF")) return std::unexpected(NetError::BadReply);
    json value = json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
    // An empty body, as with a 204, also ends here, since it holds no JSON value.
    if (value.is_discarded()) return std::unexpected(NetError::BadReply);
    return value;
  }
  // Redirects end here as well, since libcurl does not follow them unless told to.
  return std::unexpected(NetError::Unavailable);
}

// The access token travels as the bearer header and not in the body. One that is not header-safe
// is never sent and comes back as Unavailable.
std::expected<std::string, NetError> mint_ticket(const SigninHttpClient& client,
                                                 const std::string& access) {
  auto reply = call(client, "/api/sso/ticket", json{{"panel", "vesk-desktop"}}, access);
  if (!reply) return std::unexpected(reply.error());
  const std::string* ticket = string_member(*reply, "ticket");
  if (ticket == nullptr || ticket->size() < 16) return std::unexpected(NetError::BadReply);
  return *ticket;
}

std::expected<ClientSession, NetError> client_session(const SigninHttpClient& client,
                                                      const std::string& ticket) {
  auto reply = call(client, "/api/sso/client-session", json{{"ticket", ticket}});
  if (!reply) return std::unexpected(reply.error());
  // Both tests must precede the indexing below: operator[] throws on an array or a string, and
  // would add a missing key as null. A user that is no object is caught by string_member.
  if (!reply->is_object() || !reply->contains("user")) return std::unexpected(NetError::BadReply);
  const std::string* user_id = string_member((*reply)["user"], "id");
  if (user_id == nullptr || user_id->empty()) return std::unexpected(NetError::BadReply);
  const std::string* token = string_member(*reply, "token");
  if (token == nullptr) return std::unexpected(NetError::BadReply);
  const std::string* refresh = string_member(*reply, "refreshToken");
  if (refresh == nullptr) return std::unexpected(NetError::BadReply);
  return ClientSession{*user_id, *token, *refresh};
}

std::expected<RefreshedSession, NetError> refresh_session(const SigninHttpClient& client,
                                                          const std::string& refresh_token) {
  auto reply = call(client, "/api/auth/refresh", json{{"refreshToken", refresh_token}});
  if (!reply) return std::unexpected(reply.error());
  const std::string* token = string_member(*reply, "token");
  if (token == nullptr) return std::unexpected(NetError::BadReply);
  const std::string* refresh = string_member(*reply, "refreshToken");
  if (refresh == nullptr) return std::unexpected(NetError::BadReply);
  return RefreshedSession{*token, *refresh};
}

// The token goes in the JSON body, without a bearer. A failed send and a refusal look the same to
// the caller, so returning does not show that the logout took effect.
void post_logout(const SigninHttpClient& client, const std::string& refresh_token) {
  // The reply is not used, so the call ends at its status: the device lock is
  // held meanwhile, and a slow body would keep every other shell waiting.
  (void)post_json_status(client, "/api/auth/logout",
                         body_of(json{{"everywhere", true}, {"refreshToken", refresh_token}}));
}

}  // namespace lumora::shared_signin
