// Page addresses read the way a browser reads them. The web view reports its
// pages with raw "[ ] { } | ^" and backtick, and those are normal panel
// addresses; every check of one address goes through this one parse, so the
// permission check, the own-page guard, the window commands and the watch
// cannot disagree about it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace lumora::context {

class PageAddress {
 public:
  // Lower case.
  std::string_view scheme() const { return url_.scheme(); }
  bool has_authority() const { return url_.has_authority(); }
  bool has_userinfo() const { return url_.has_userinfo(); }
  // The host text: escapes of unreserved characters decoded, then lower case.
  std::string_view host() const { return url_.encoded_host(); }
  // The port written in the address; none when there is none or it is empty.
  std::optional<std::uint16_t> port() const { return port_; }
  // The address as a browser loads it: scheme and host normalised, the rest
  // as written, with spaces, controls, quotes, angle brackets and non-ASCII
  // bytes percent-encoded. Parsing it again gives the same text.
  const std::string& text() const { return text_; }
  // text() without the user name and password, which no check compares and
  // which must not travel further (a command line is readable by every user).
  std::string text_without_userinfo() const;
  // The same address in strict RFC 3986 form.
  const boost::urls::url& url() const { return url_; }

 private:
  friend std::expected<PageAddress, std::string> parse_url(std::string_view text);

  boost::urls::url url_;
  std::optional<std::uint16_t> port_;
  std::string text_;
};

// An absolute address (a scheme, then anything a browser accepts after it).
// What RFC 3986 does not allow after the authority is percent-encoded before
// the strict parse; the authority itself must already be valid, and a port
// must lie within 0..65535.
std::expected<PageAddress, std::string> parse_url(std::string_view text);

}  // namespace lumora::context
