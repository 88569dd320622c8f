// The signed-out marker's reader over any bytes the file may hold. A value is
// read only from the exact form (white space, an optional sign, digits, white
// space); the oracle below rebuilds that form on its own, and every value
// the writer can write reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "shared-signin/src/net/signin_folder.h"
#include "tests/fuzz/check.h"

using namespace lumora::shared_signin;
using lumora::fuzz::require;

namespace {

// The UTF-8 forms of the Unicode White_Space characters, listed out.
constexpr std::string_view kSpaces[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

bool drop_space_front(std::string_view& text) {
  for (const auto space : kSpaces) {
    if (text.starts_with(space)) {
      text.remove_prefix(space.size());
      return true;
    }
  }
  return false;
}

bool drop_space_back(std::string_view& text) {
  for (const auto space : kSpaces) {
    if (text.ends_with(space)) {
      text.remove_suffix(space.size());
      return true;
    }
  }
  return false;
}

// The digits of the magnitude of value, without leading zeros.
std::string magnitude(std::int64_t value) {
  std::string digits;
  std::uint64_t m = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + m % 10));
    m /= 10;
  } while (m != 0);
  return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = lumora::fuzz::as_text(data, size);
  const std::int64_t value = parse_signed_out_at(input);

  if (value != 0) {
    // Only white space around one number: strip it, then the sign, then zeros.
    std::string_view core = input;
    while (drop_space_front(core)) {
    }
    while (drop_space_back(core)) {
    }
    const bool minus = core.starts_with("-");
    if (minus || core.starts_with("+")) core.remove_prefix(1);
    require(minus == (value < 0), "a value read keeps its sign");
    while (core.size() > 1 && core.front() == '0') core.remove_prefix(1);
    require(core == magnitude(value), "a value read is the number written, and nothing else");
  }

  // The writer's text reads back as its value: for the value read, and for
  // one taken from the bytes themselves.
  require(parse_signed_out_at(signed_out_at_text(value)) == value, "a marker read writes back the same");
  std::int64_t raw = 0;
  if (size > 0) std::memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
  require(parse_signed_out_at(signed_out_at_text(raw)) == raw, "every value written reads back");
  return 0;
}
