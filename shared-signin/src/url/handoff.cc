#include "shared-signin/src/url/handoff.h"

#include <algorithm>

#include "shared-signin/src/net/signin_settings.h"
#include "shared-signin/src/net/text.h"

namespace lumora::shared_signin {

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string session_url(std::string_view origin, std::string_view ticket, std::string_view next) {
  std::string url(origin);
  url += "/api/sso/session?ticket=";
  url += url_encode(ticket);
  url += "&next=";
  url += url_encode(next);
  return url;
}

std::string session_url(std::string_view ticket, std::string_view next) {
  return session_url(signin_settings().service_origin, ticket, next);
}

std::string sanitize_next(std::string_view address) {
  // Browsers drop tab, CR and LF anywhere in an address, and read "\" in a
  // path as "/": "/\t/host" or "/\\host" would lead to another origin.
  std::string text;
  for (const char c : trim_unicode_space(address)) {
    if (c != '\t' && c != '\r' && c != '\n') text += c;
  }
  if (const auto scheme = text.find("://"); scheme != std::string::npos) {
    text.erase(0, scheme + 3);
  }
  const auto cut = text.find_first_of("/?#");
  std::string result;
  if (cut == std::string::npos) {
    result = "/";
  } else if (text[cut] == '/') {
    result = text.substr(cut);
  } else {
    result = "/" + text.substr(cut);
  }
  const auto path_end = std::min(result.find_first_of("?#"), result.size());
  for (std::size_t i = 0; i < path_end; ++i) {
    if (result[i] == '\\') result[i] = '/';
  }
  std::size_t lead = 0;
  while (result.size() - lead > 1 && result[lead] == '/' && result[lead + 1] == '/') ++lead;
  return result.substr(lead);
}

}  // namespace lumora::shared_signin
