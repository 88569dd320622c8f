/*
 * Parses a version by cutting pieces off its right end: build metadata from the first '+', then
 * the pre-release from the first '-', then exactly three numbers. Each piece is checked as it is
 * cut, and a failure returns a message quoting the whole input, never a partly filled version.
 */
#include "context/semantic_version.h"

#include <charconv>

namespace lumora::context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number without leading zeros that fits 64 bits.
bool parse_number(std::string_view text, std::uint64_t& value) {
  // "0" passes and "01" does not. For an unsigned value from_chars accepts no sign and reports
  // overflow as an error; the check of `end` refuses trailing characters, as in "12x".
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// Dot-separated, non-empty identifiers; numeric ones of a pre-release have
// no leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
      numeric = numeric && is_digit(c);
    }
    if (numeric_without_leading_zero && numeric && part.size() > 1 && part.front() == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    // After a final dot, start equals the text's size, so the next part is empty and "a." is
    // refused.
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto fail = [&] {
    return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
  };
  SemanticVersion version;
  std::string_view rest = text;
  // The build part is cut first because it may hold hyphens: in "1.2.3+b-7" the '-' does not start
  // a pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return fail();
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return fail();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return fail();
    if (!parse_number(rest.substr(0, dot), *fields[i])) return fail();
    rest = last ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

}  // namespace lumora::context
