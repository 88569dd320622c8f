// Small text rules shared by the sign-in code: UTF-8 checks, trimming of
// Unicode white space and strict decimal numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumora::shared_signin {

bool is_valid_utf8(std::string_view bytes);

// Drops Unicode White_Space from both ends of valid UTF-8 text (tab, LF, VT,
// FF, CR, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
std::string_view trim_unicode_space(std::string_view text);

// An optional "+" or "-", then one or more ASCII digits and nothing else,
// within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

}  // namespace lumora::shared_signin
