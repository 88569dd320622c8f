// Semantic versions ("major.minor.patch[-pre.release][+build.meta]").
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumora::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The parser refuses a '-' with nothing after it, so empty can only mean absent.
  std::string pre_release;  // empty: none
  std::string build;        // empty: none

  // Compares the build text too: "1.0.0+a" and "1.0.0+b" differ here, although semantic version
  // precedence ignores build metadata.
  bool operator==(const SemanticVersion&) const = default;
};

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace lumora::context
