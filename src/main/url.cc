#include "src/main/url.h"

#include <string>

#include <boost/url/parse.hpp>

namespace lumora::shell {

host::Result<boost::urls::url> parse_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return host::fail("bad address: " + parsed.error().message());
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  if (url.has_authority()) {
    // Lower-casing the encoded text keeps percent-escapes valid (hex is case-blind).
    std::string host_text(url.encoded_host());
    bool changed = false;
    for (char& c : host_text) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
        changed = true;
      }
    }
    if (changed) url.set_encoded_host(host_text);
  }
  return url;
}

}  // namespace lumora::shell
