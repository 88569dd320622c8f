// What every fuzz entry uses to report a broken property: one line naming it,
// then an abort, which libFuzzer and the replay program both count as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lumora::fuzz {

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace lumora::fuzz
