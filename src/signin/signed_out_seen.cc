#include "src/signin/signed_out_seen.h"

namespace lumora::signin {

std::atomic<std::int64_t>& last_seen_signed_out_at() {
  static std::atomic<std::int64_t> value{0};
  return value;
}

}  // namespace lumora::signin
