#include "src/tolvar/unicode_text.h"

#include <glib.h>

namespace lumora::tolvar {

std::string lossy_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const char* p = bytes.data();
  const char* stop = p + bytes.size();
  while (p < stop) {
    const gchar* end = nullptr;
    g_utf8_validate(p, stop - p, &end);
    text.append(p, end);
    p = end;
    if (p == stop) break;
    if (*p == '\0') {
      text.push_back('\0');  // valid, though GLib stops at it
    } else {
      text.append("\xEF\xBF\xBD");
    }
    ++p;
  }
  return text;
}

std::string unicode_lower(std::string_view text) {
  const std::string valid = lossy_text(text);
  gchar* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string result = lower;
  g_free(lower);
  return result;
}

std::string ascii_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

namespace {

bool white_space(gunichar c) {
  return g_unichar_isspace(c) || c == 0x0B || c == 0x85;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !white_space(c)) break;
    text.remove_prefix(g_utf8_next_char(text.data()) - text.data());
  }
  while (!text.empty()) {
    const char* last = g_utf8_find_prev_char(text.data(), text.data() + text.size());
    if (last == nullptr) break;
    const gunichar c = g_utf8_get_char_validated(last, text.data() + text.size() - last);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !white_space(c)) break;
    text.remove_suffix(text.data() + text.size() - last);
  }
  return text;
}

}  // namespace lumora::tolvar
