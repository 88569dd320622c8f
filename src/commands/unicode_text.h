// Small text helpers. None of them follows the process locale: the shell runs
// in whatever locale the user has, and a Turkish 'I' must not change which
// program a folder launch picks.
#pragma once

#include <string>
#include <string_view>

namespace lumora::commands {

// Text with every invalid UTF-8 byte replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

// Full Unicode lower-casing of the lossy text, by the root locale's rules.
std::string lower_text(std::string_view text);

// Only 'A'-'Z' changed.
inline std::string ascii_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Without Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace lumora::commands
