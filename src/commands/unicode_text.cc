#include "src/commands/unicode_text.h"

#include <glib.h>
#include <unicode/ustring.h>

namespace lumora::commands {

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

std::string lower_text(std::string_view text) {
  const std::string valid = lossy_text(text);
  if (valid.empty()) return valid;
  UErrorCode status = U_ZERO_ERROR;
  std::u16string wide(valid.size(), u'\0');
  int32_t wide_length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;
  wide.resize(static_cast<std::size_t>(wide_length));

  // "" is the root locale; a null locale would be the process's own.
  std::u16string lower(wide.size() + 16, u'\0');
  int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                      wide_length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    lower.resize(static_cast<std::size_t>(lower_length));
    lower_length = u_strToLower(lower.data(), lower_length, wide.data(), wide_length, "", &status);
  }
  if (U_FAILURE(status)) return valid;

  std::string result(static_cast<std::size_t>(lower_length) * 3, '\0');
  int32_t result_length = 0;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &result_length, lower.data(),
              lower_length, &status);
  if (U_FAILURE(status)) return valid;
  result.resize(static_cast<std::size_t>(result_length));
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

}  // namespace lumora::commands
