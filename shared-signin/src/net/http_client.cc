#include "shared-signin/src/net/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>


namespace lumora::shared_signin {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle = nullptr;
  HttpReply reply;
  bool status_only = false;
  bool stopped_before_body = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // Interim 1xx answers are followed by the real one.
    if (status >= 200) {
      transfer->reply.status = status;
      if (status > 299 || transfer->status_only) {
        transfer->stopped_before_body = true;
        return 0;  // the body of a failed call is not read
      }
    }
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->reply.body.append(data, size * count);
  return size * count;
}

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

SigninHttpClient signin_http_client() {
  const SigninSettings settings = signin_settings();
  SigninHttpClient client;
  client.origin = settings.service_origin;
  client.ca_file = settings.ca_file;
  return client;
}

bool is_header_safe(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

namespace {

std::expected<HttpReply, HttpSendFailure> perform_post(const SigninHttpClient& client,
                                                       std::string_view path, const std::string& body,
                                                       std::optional<std::string_view> bearer,
                                                       bool status_only) {
  std::string authorization;
  if (bearer) {
    if (!is_header_safe(*bearer)) return std::unexpected(HttpSendFailure{});
    authorization = "Authorization: Bearer ";
    authorization += *bearer;
  }
  init_curl_once();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return std::unexpected(HttpSendFailure{});
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, SlistFree> headers;
  const auto add_header = [&](const char* line) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (grown == nullptr) return false;
    headers.release();
    headers.reset(grown);
    return true;
  };
  // "Expect:" keeps curl from waiting for a 100 answer on larger bodies.
  if (!add_header("Content-Type: application/json") || !add_header("Expect:") ||
      (bearer && !add_header(authorization.c_str()))) {
    return std::unexpected(HttpSendFailure{});
  }

  const std::string url = client.origin + std::string(path);
  Transfer transfer;
  transfer.handle = h;
  transfer.status_only = status_only;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!client.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, client.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, client.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(h);
  if (transfer.reply.status == 0) return std::unexpected(HttpSendFailure{});
  transfer.reply.body_complete = result == CURLE_OK && !transfer.stopped_before_body;
  return std::move(transfer.reply);
}

}  // namespace

std::expected<HttpReply, HttpSendFailure> post_json(const SigninHttpClient& client,
                                                    std::string_view path, const std::string& body,
                                                    std::optional<std::string_view> bearer) {
  return perform_post(client, path, body, bearer, false);
}

std::expected<long, HttpSendFailure> post_json_status(const SigninHttpClient& client,
                                                      std::string_view path, const std::string& body) {
  auto reply = perform_post(client, path, body, std::nullopt, true);
  if (!reply) return std::unexpected(reply.error());
  return reply->status;
}

}  // namespace lumora::shared_signin
