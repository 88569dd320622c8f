// Small text helpers over GLib's Unicode tables.
#pragma once

#include <string>
#include <string_view>

namespace lumora::tolvar {

// Text with every invalid UTF-8 byte replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

// Full Unicode lower-casing (of the lossy text).
std::string unicode_lower(std::string_view text);

// Only 'A'-'Z' changed.
std::string ascii_lower(std::string_view text);

// Without Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace lumora::tolvar
