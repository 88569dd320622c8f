#include "context/origin_pattern.h"

#include "context/page_address.h"

namespace lumora::context {
namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

}  // namespace

std::optional<PageOrigin> PageOrigin::from_url(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  PageOrigin page;
  page.scheme = std::string(parsed->scheme());
  page.host = std::string(parsed->host());
  page.port = parsed->port() ? parsed->port() : default_port(page.scheme);
  return page;
}

std::expected<OriginPattern, std::string> OriginPattern::parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected("origin pattern \"" + std::string(text) + "\": " + std::string(why));
  };
  // The same parse as the page addresses it is matched against.
  const auto parsed = parse_url(text);
  if (!parsed) return fail(parsed.error());
  const boost::urls::url& url = parsed->url();
  if (!parsed->has_authority() || parsed->host().empty()) return fail("no host");
  if (parsed->has_userinfo()) return fail("user information is not supported");
  const std::string_view path = url.encoded_path();
  if (!path.empty() && path != "/") return fail("only an origin is supported, without a path");
  if (!url.encoded_query().empty()) return fail("a query is not supported");
  if (!url.encoded_fragment().empty()) return fail("a fragment is not supported");

  OriginPattern pattern;
  pattern.text_ = std::string(text);
  pattern.scheme_ = std::string(parsed->scheme());
  std::string host(parsed->host());
  if (host.starts_with("*.")) {
    pattern.subdomains_ = true;
    host.erase(0, 1);  // keep the leading "."
  }
  if (host.find('*') != std::string::npos || host == ".") {
    return fail("\"*\" is allowed only as the first label of the host");
  }
  pattern.host_ = std::move(host);
  pattern.port_ = parsed->port() ? parsed->port() : default_port(pattern.scheme_);
  return pattern;
}

bool OriginPattern::matches(const PageOrigin& page) const {
  if (page.scheme != scheme_ || page.port != port_) return false;
  if (subdomains_) return page.host.size() > host_.size() && page.host.ends_with(host_);
  return page.host == host_;
}

}  // namespace lumora::context
