#include "src/signin/signin_switch.h"

#include <cstdlib>
#include <string_view>

#include "shared-signin/src/net/text.h"

namespace lumora::signin {

bool shared_signin_enabled() {
  const char* raw = std::getenv("PELKO_SHARED_SIGNIN");
  if (raw == nullptr) return true;
  const std::string_view value(raw);
  // A value that is not text cannot say "0", so it leaves the sign-in on.
  if (!shared_signin::is_valid_utf8(value)) return true;
  return shared_signin::trim_unicode_space(value) != "0";
}

}  // namespace lumora::signin
