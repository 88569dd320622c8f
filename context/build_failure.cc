#include "context/internal/build_failure.h"

#include <cstdio>
#include <cstdlib>

namespace lumora::context::internal {

void build_failure(std::string_view what) {
  std::fprintf(stderr, "context: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  // The documented status of a failed start, as main's own fatal stops;
  // an abort would read as a crash.
  std::_Exit(101);
}

}  // namespace lumora::context::internal
