#include "context/internal/build_failure.h"

#include <cstdio>
#include <cstdlib>

namespace lumora::context::internal {

void build_failure(std::string_view what) {
  std::fprintf(stderr, "context: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace lumora::context::internal
