// Strict address parsing shared by the shell's commands and start-up.
#pragma once

#include <string_view>

#include <boost/url/url.hpp>

#include "host/result.h"

namespace lumora::shell {

// An absolute address (RFC 3986, with a scheme) with its scheme and host in
// lower case. An address that this parser refuses does not parse.
host::Result<boost::urls::url> parse_url(std::string_view text);

}  // namespace lumora::shell
