// The page's chunk decoder against the plain bit-by-bit form of the same rules:
// blanks skipped, the first "=" ends the text, any other byte outside the
// alphabet fails, a 16-bit accumulator gives a byte whenever 8 bits are due.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "src/download/download_helpers.h"
#include "tests/fuzz/check.h"

using lumora::fuzz::require;

namespace {

std::optional<std::string> decode_plainly(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    else if (c == '=') break;
    else return std::nullopt;
    acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFF;
    if (bits < 2) {
      bits += 6;
    } else {
      bits -= 2;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = lumora::fuzz::as_text(data, size);
  const auto decoded = lumora::download::decode_base64(text);
  const auto expected = decode_plainly(text);
  require(decoded.has_value() == expected.has_value(), "decoder accepts exactly what the rules accept");
  if (decoded) {
    require(*decoded == *expected, "decoded bytes follow the rules");
    require(decoded->size() <= size / 4 * 3 + 3, "output fits the buffer reserved up front");
  } else {
    require(decoded.error() == "bad base64", "the one error text");
  }
  return 0;
}
