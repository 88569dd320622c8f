/*
 * Sends one JSON POST at a time over HTTPS and reports how far the reply got. libcurl is opened
 * with dlopen on first use and reached through a table of function pointers kept for the rest of
 * the process. perform_post puts a fresh easy handle and a Transfer together, and the two
 * callbacks fill that Transfer while easy_perform blocks. The header callback decides whether a
 * body is read at all, and a status still at 0 afterwards means that no final answer arrived.
 */
#include "shared-signin/src/net/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <string>

#include "shared-signin/src/net/signin_log.h"


namespace lumora::shared_signin {

namespace {

// libcurl and the TLS, LDAP and SSH libraries under it cost every start
// milliseconds and megabytes, and most starts never call the service: it is
// loaded at the first call instead of with the program.
struct Curl {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
};

// dlerror clears its message as it returns it, so this must run right after the failed call. It
// may return null, from which a std::string must not be built.
std::string loader_error() {
  const char* why = dlerror();
  return why ? why : "unknown error";
}

// F is deduced from the table's field, so the cast takes that field's signature. A null result
// ends the || chain in load_curl while dlerror still holds the message for that name.
template <class F>
bool bind(void* library, const char* name, F*& function) {
  function = reinterpret_cast<F*>(dlsym(library, name));
  return function != nullptr;
}

std::optional<Curl> load_curl() {
  // RTLD_NOW resolves every function symbol here, so an unusable library shows up as a failed load
  // and not in the middle of a call. RTLD_LOCAL keeps its symbols out of the lookup of libraries
  // loaded later.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    signin_log("cannot load libcurl: " + loader_error());
    return std::nullopt;
  }
  Curl curl{};
  if (!bind(library, "curl_global_init", curl.global_init) ||
      !bind(library, "curl_easy_init", curl.easy_init) ||
      !bind(library, "curl_easy_setopt", curl.easy_setopt) ||
      !bind(library, "curl_easy_perform", curl.easy_perform) ||
      !bind(library, "curl_easy_getinfo", curl.easy_getinfo) ||
      !bind(library, "curl_easy_cleanup", curl.easy_cleanup) ||
      !bind(library, "curl_slist_append", curl.slist_append) ||
      !bind(library, "curl_slist_free_all", curl.slist_free_all)) {
    signin_log("libcurl lacks " + loader_error());
    return std::nullopt;
  }
  if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
  return curl;
}

// Loaded and set up once; none when the library cannot be used.
const Curl* curl() {
  // The static is initialised once even when several threads arrive together, which also keeps
  // global_init to a single run ahead of any easy_init. A failure is remembered too: later calls
  // get null without another try.
  static const std::optional<Curl> loaded = load_curl();
  return loaded ? &*loaded : nullptr;
}

// The state that perform_post shares with the callbacks through their user pointer. It lives on
// that function's stack, which is enough because the callbacks run inside easy_perform.
struct Transfer {
  CURL* handle = nullptr;
  HttpReply reply;
  bool status_only = false;
  bool stopped_before_body = false;
};

// libcurl passes one header line at a time, without a terminating zero, so the length must be
// computed. The blank line ends a header block, and only then is the status taken.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl()->easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // Interim 1xx answers are followed by the real one.
    if (status >= 200) {
      transfer->reply.status = status;
      if (status > 299 || transfer->status_only) {
        // Returning less than length makes easy_perform fail, but the status is already stored. A
        // 401 thus ends as status 401 with an empty body, while a 100 leaves the status at 0 and
        // the transfer goes on.
        transfer->stopped_before_body = true;
        return 0;  // the body of a failed call is not read
      }
    }
  }
  return length;
}

// Called once per piece of the body, so it appends. on_header has ended the transfer before this
// point for a status above 299 and for status_only.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->reply.body.append(data, size * count);
  return size * count;
}

// curl() cannot be null here, since a handle to free exists only after a successful load.
struct CurlFree {
  void operator()(CURL* handle) const { curl()->easy_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl()->slist_free_all(list); }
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
    // Where char is signed, bytes from 0x80 up would be negative and fail the < 0x20 test without
    // this cast. Refusing CR and LF keeps a value from starting a header line of its own.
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
  const Curl* api = curl();
  if (api == nullptr) return std::unexpected(HttpSendFailure{});
  std::unique_ptr<CURL, CurlFree> handle(api->easy_init());
  if (!handle) return std::unexpected(HttpSendFailure{});
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, SlistFree> headers;
  const auto add_header = [&](const char* line) {
    // slist_append returns the head of the list, or null with the old list untouched. Ownership is
    // therefore given up only after success: resetting without the release would free the list
    // that was just extended.
    curl_slist* grown = api->slist_append(headers.get(), line);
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
  api->easy_setopt(h, CURLOPT_URL, url.c_str());
  api->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  api->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // With no file set, libcurl keeps its default certificate authorities.
  if (!client.ca_file.empty()) api->easy_setopt(h, CURLOPT_CAINFO, client.ca_file.c_str());
  // Keeps libcurl from using signals for its timeouts, which would affect the whole multithreaded
  // process.
  api->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  api->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout.count()));
  api->easy_setopt(h, CURLOPT_USERAGENT, client.user_agent.c_str());
  api->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  api->easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy these bytes, so body must stay alive and unchanged until easy_perform
  // returns. The size is given separately, so the length does not depend on a terminating zero.
  api->easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  api->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Behind a proxy tunnel, on_header then sees the service's header blocks and not the proxy's
  // answer to CONNECT.
  api->easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  api->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  api->easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  api->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  api->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = api->easy_perform(h);
  // The status is judged before result, because a transfer that on_header stopped also counts as
  // failed in libcurl. A 200 whose body runs into the timeout comes back as status 200 with
  // body_complete false.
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
