#include "src/download/download_helpers.h"

#include <cstdint>
#include <cstring>

#include "src/commands/unicode_text.h"

namespace lumora::download {
namespace {

constexpr std::uint8_t kBlank = 0x80;
constexpr std::uint8_t kPad = 0x81;
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::uint8_t>(i);
    t['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kBlank;
  t['='] = kPad;
  return t;
}
constexpr auto kValues = make_values();

// One table per position of a group, holding the value already shifted into
// place; anything that is not a plain alphabet character carries kOther, so
// one OR of four look-ups both decodes a group and tells whether it was plain.
constexpr std::uint32_t kOther = 1u << 24;
constexpr std::array<std::uint32_t, 256> make_shifted(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t v = kValues[c];
    t[c] = v < 64 ? std::uint32_t{v} << shift : kOther;
  }
  return t;
}
constexpr auto kAt0 = make_shifted(18);
constexpr auto kAt1 = make_shifted(12);
constexpr auto kAt2 = make_shifted(6);
constexpr auto kAt3 = make_shifted(0);

// Stores 4 bytes of which the first 3 are the group's; the buffer's slack
// takes the extra byte, and the next store overwrites it.
inline char* put_group(char* o, std::uint32_t x) {
  const std::uint32_t be = __builtin_bswap32(x << 8);
  std::memcpy(o, &be, 4);
  return o + 3;
}

// Two groups as 6 bytes in one 8-byte store.
inline char* put_two_groups(char* o, std::uint32_t x, std::uint32_t y) {
  const std::uint64_t be = __builtin_bswap64(((std::uint64_t{x} << 24) | y) << 16);
  std::memcpy(o, &be, 8);
  return o + 6;
}

inline std::uint32_t group(const unsigned char* p) {
  return kAt0[p[0]] | kAt1[p[1]] | kAt2[p[2]] | kAt3[p[3]];
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

host::Result<std::string> decode_base64(std::string_view text) {
  std::string out;
  if (auto decoded = decode_base64_into(text, out); !decoded) return host::fail(decoded.error());
  return out;
}

host::Status decode_base64_into(std::string_view text, std::string& out) {
  const std::size_t n = text.size();
  bool bad = false;
  // Four characters never give more than three bytes, so this never grows.
  out.resize_and_overwrite(n / 4 * 3 + 3, [&](char* buf, std::size_t) -> std::size_t {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + n;
    char* o = buf;
    std::uint32_t acc = 0;
    int bits = 0;
    for (;;) {
      // Whole groups of plain characters, the usual case, while no partial
      // group is pending.
      if (bits == 0) {
        while (end - p >= 8) {
          const std::uint32_t x = group(p);
          const std::uint32_t y = group(p + 4);
          if ((x | y) & kOther) break;
          o = put_two_groups(o, x, y);
          p += 8;
        }
        while (end - p >= 4) {
          const std::uint32_t x = group(p);
          if (x & kOther) break;
          o = put_group(o, x);
          p += 4;
        }
      }
      if (p == end) break;
      const std::uint8_t v = kValues[*p++];
      if (v < 64) {
        acc = ((acc << 6) | v) & 0xFFFF;
        if (bits < 2) {
          bits += 6;
        } else {
          bits -= 2;
          *o++ = static_cast<char>(acc >> bits);
        }
      } else if (v == kPad) {
        break;  // what follows the first "=" is not looked at
      } else if (v != kBlank) {
        bad = true;
        return 0;
      }
    }
    return static_cast<std::size_t>(o - buf);
  });
  if (bad) {
    out.clear();
    return host::fail("bad base64");
  }
  return {};
}

host::Result<std::string> check_installer_name(std::string_view proposed) {
  const auto cut = proposed.find_last_of("/\\");
  const std::string_view base = cut == std::string_view::npos ? proposed : proposed.substr(cut + 1);
  std::string name;
  for (char c : base) {
    if (name_char(c)) name.push_back(c);
  }
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return host::fail("bad installer name");
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > MAX_INSTALLER_NAME_BYTES) return host::fail("bad installer name");

  const std::string lower = commands::ascii_lower(name);
  for (std::string_view suffix : INSTALLER_SUFFIXES) {
    if (lower.ends_with(suffix)) return name;
  }
  return host::fail("unsupported installer kind");
}

}  // namespace lumora::download
