// Origin patterns of the permission grants, and page addresses as they are
// matched against them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::context {

// The parts of a page address that an origin pattern looks at: scheme and
// host lower-cased, the port made explicit from the scheme's default. User
// information is not among them: a pattern names none, and matches any.
struct PageOrigin {
  std::string scheme;
  std::string host;                  // the host text of parse_url
  std::optional<std::uint16_t> port; // none: no port and the scheme has no default

  // None when the address does not parse (parse_url) or has no authority.
  static std::optional<PageOrigin> from_url(std::string_view url);
};

// A pattern of scheme, host and optional port. The host is a name or "*."
// followed by a domain (any host ending in "." and the domain). Path, query
// and fragment are not part of the pattern: every one matches. Without a port
// the pattern matches the scheme's default port only.
class OriginPattern {
 public:
  static std::expected<OriginPattern, std::string> parse(std::string_view text);

  bool matches(const PageOrigin& page) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;  // the domain itself when subdomains_ is set
  bool subdomains_ = false;
  std::optional<std::uint16_t> port_;
};

}  // namespace lumora::context
