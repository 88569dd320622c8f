// The newest signed-out marker this process has acted on, or treats as
// handled: set at start and by forget-here, compared by the signed-out watch.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumora::signin {

// 0 at process start. Writers use one exchange each; the watch only loads it.
std::atomic<std::int64_t>& last_seen_signed_out_at();

}  // namespace lumora::signin
