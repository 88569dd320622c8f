#include "context/origin_pattern.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>

namespace lumora::context {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

// The port written in the address, else the scheme's default; an error when
// the written port is out of range.
std::expected<std::optional<std::uint16_t>, std::string> effective_port(
    const boost::urls::url_view& url, std::string_view scheme) {
  const std::string_view written = url.port();
  if (written.empty()) return default_port(scheme);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), value);
  if (error != std::errc{} || end != written.data() + written.size() || value > 65535) {
    return std::unexpected("port out of range");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<PageOrigin> PageOrigin::from_url(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  PageOrigin page;
  page.scheme = lower_ascii(parsed->scheme());
  page.host = lower_ascii(parsed->encoded_host());
  page.has_userinfo = parsed->has_userinfo();
  auto port = effective_port(*parsed, page.scheme);
  if (!port) return std::nullopt;
  page.port = *port;
  return page;
}

std::expected<OriginPattern, std::string> OriginPattern::parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected("origin pattern \"" + std::string(text) + "\": " + std::string(why));
  };
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("not an absolute address");
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return fail("no host");
  if (parsed->has_userinfo()) return fail("user information is not supported");
  const std::string_view path = parsed->encoded_path();
  if (!path.empty() && path != "/") return fail("only an origin is supported, without a path");
  if (!parsed->encoded_query().empty()) return fail("a query is not supported");
  if (!parsed->encoded_fragment().empty()) return fail("a fragment is not supported");

  OriginPattern pattern;
  pattern.text_ = std::string(text);
  pattern.scheme_ = lower_ascii(parsed->scheme());
  std::string host = lower_ascii(parsed->encoded_host());
  if (host.starts_with("*.")) {
    pattern.subdomains_ = true;
    host.erase(0, 1);  // keep the leading "."
  }
  if (host.find('*') != std::string::npos || host == ".") {
    return fail("\"*\" is allowed only as the first label of the host");
  }
  pattern.host_ = std::move(host);
  auto port = effective_port(*parsed, pattern.scheme_);
  if (!port) return fail(port.error());
  pattern.port_ = *port;
  return pattern;
}

bool OriginPattern::matches(const PageOrigin& page) const {
  if (page.has_userinfo || page.scheme != scheme_ || page.port != port_) return false;
  if (subdomains_) return page.host.size() > host_.size() && page.host.ends_with(host_);
  return page.host == host_;
}

}  // namespace lumora::context
