#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lumora::shell {

// The shell's failure policy: one message on standard error, then the whole
// process ends at once.
[[noreturn]] inline void fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace lumora::shell
