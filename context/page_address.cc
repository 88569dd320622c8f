#include "context/page_address.h"

#include <charconv>

#include <boost/url/parse.hpp>

namespace lumora::context {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return false;
  for (char c : text) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// What RFC 3986 allows in a path, query or fragment, "%" and "#" aside.
bool rfc_allowed(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                        // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':   // sub-delims
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/': case '?':
      return true;
    default:
      return false;
  }
}

// What a browser percent-encodes itself, and so never reports raw.
bool browser_encodes(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>';
}

void append_escape(std::string& out, unsigned char c) {
  constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 0xF];
}

// The part after the authority, in strict form (strict) or as a browser
// loads it. Only the first "#" starts the fragment.
std::string encode_rest(std::string_view rest, bool strict) {
  std::string out;
  out.reserve(rest.size());
  bool in_fragment = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '#' && !in_fragment) {
      in_fragment = true;
      out += c;
    } else if (c == '%' && i + 2 < rest.size() && is_hex(rest[i + 1]) && is_hex(rest[i + 2])) {
      out.append(rest.substr(i, 3));
      i += 2;
    } else if (rfc_allowed(c) || (!strict && !browser_encodes(byte))) {
      out += c;
    } else {
      append_escape(out, byte);
    }
  }
  return out;
}

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::expected<std::optional<std::uint16_t>, std::string> written_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size() || value > 65535) {
    return std::unexpected("bad address: port out of range");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string PageAddress::text_without_userinfo() const {
  if (!url_.has_userinfo()) return text_;
  // text_ is scheme, "://", the authority as Boost.URL writes it, then the rest.
  const std::size_t authority_at = url_.scheme().size() + 3;
  return text_.substr(0, authority_at) + std::string(url_.encoded_host_and_port()) +
         text_.substr(authority_at + url_.encoded_authority().size());
}

std::expected<PageAddress, std::string> parse_url(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !is_scheme(text.substr(0, colon))) {
    return std::unexpected("bad address: no scheme");
  }
  // The authority, when there is one, runs to the first "/", "?" or "#".
  std::size_t rest_at = colon + 1;
  if (text.substr(rest_at).starts_with("//")) {
    rest_at = text.find_first_of("/?#", rest_at + 2);
    if (rest_at == std::string_view::npos) rest_at = text.size();
  }
  const std::string_view head = text.substr(0, rest_at);
  const std::string_view rest = text.substr(rest_at);

  const std::string strict = std::string(head) + encode_rest(rest, true);
  auto parsed = boost::urls::parse_uri(strict);
  if (!parsed) return std::unexpected("bad address: " + parsed.error().message());

  // Boost.URL may end the authority early and read the rest as the path
  // ("h.test:8o/" as port 8 and path "o/"); a browser refuses such an address.
  if (parsed->has_authority() && parsed->encoded_authority().size() != head.size() - colon - 3) {
    return std::unexpected("bad address: bad authority");
  }

  PageAddress address;
  address.url_ = *parsed;
  address.url_.normalize_scheme();
  if (address.url_.has_authority()) {
    auto port = written_port(address.url_.port());
    if (!port) return std::unexpected(port.error());
    address.port_ = *port;
    // Only the host is normalised: "%2E" in a host name is the dot a browser
    // would read, and the escapes' hex digits are case-blind.
    boost::urls::url host_only;
    host_only.set_encoded_host(address.url_.encoded_host());
    host_only.normalize_authority();
    std::string host(host_only.encoded_host());
    lower_ascii(host);
    if (host != address.url_.encoded_host()) address.url_.set_encoded_host(host);
  }
  address.text_ = std::string(address.url_.scheme()) + ":";
  if (address.url_.has_authority()) {
    address.text_ += "//";
    address.text_ += address.url_.encoded_authority();
  }
  address.text_ += encode_rest(rest, false);
  return address;
}

}  // namespace lumora::context
