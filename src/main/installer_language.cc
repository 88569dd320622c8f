#include "src/main/installer_language.h"

#include <vector>

#include "host/process.h"

namespace lumora::shell {
namespace {

// Decodes UTF-8, each invalid sequence becoming U+FFFD.
std::vector<char32_t> decode_utf8_lossy(std::string_view text) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len > 0 && i + len <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char n = static_cast<unsigned char>(text[i + k]);
      if ((n >> 6) != 2) ok = false;
      else cp = (cp << 6) | (n & 0x3F);
    }
    if (ok) {
      static constexpr char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xFFFD);
      ++i;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string language_for_id(std::uint32_t id) {
  switch (id & 0x3FF) {
    case 0x29: return "fa";
    case 0x09: return "en";
    case 0x01: return "ar";
    default: return "";
  }
}

}  // namespace

std::optional<std::uint32_t> parse_installer_language(std::string_view reg_output) {
  auto text = decode_utf8_lossy(reg_output);
  size_t end = text.size();
  while (end > 0 && is_white_space(text[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !is_white_space(text[begin - 1])) --begin;
  if (begin == end) return std::nullopt;
  size_t i = begin;
  if (text[i] == U'+') ++i;
  if (i == end) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < end; ++i) {
    if (text[i] < U'0' || text[i] > U'9') return std::nullopt;
    value = value * 10 + (text[i] - U'0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string read_installer_language(const context::AppSettings& settings) {
  std::vector<std::string> makers;
  if (settings.publisher) makers.push_back(*settings.publisher);
  const std::string& id = settings.identifier;
  if (size_t dot = id.find('.'); dot != std::string::npos) {
    size_t next = id.find('.', dot + 1);
    makers.push_back(id.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1));
  }
  for (const auto& maker : makers) {
    std::string key = "HKCU\\Software\\" + maker + "\\" + settings.product_name;
    auto output = host::run_and_capture(host::new_command("reg")
                                            .arg("query")
                                            .arg(key)
                                            .arg("/v")
                                            .arg("Installer Language")
                                            .flags(host::CREATE_NO_WINDOW));
    if (!output) continue;
    auto id_value = parse_installer_language(output->out);
    if (!id_value) continue;
    // Any other known id ends the search: the installer recorded a language.
    return language_for_id(*id_value);
  }
  return "";
}

}  // namespace lumora::shell
