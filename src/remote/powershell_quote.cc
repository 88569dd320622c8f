#include "src/remote/powershell_quote.h"

namespace lumora::remote {

namespace {

// UTF-8 of U+2018, U+2019, U+201A, U+201B: E2 80 98..9B.
bool typographic_quote_at(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(text[i + 2]) <= 0x9B;
}

}  // namespace

std::string powershell_single_quoted(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
    } else if (typographic_quote_at(text, i)) {
      out.append(text.substr(i, 3));
      out.append(text.substr(i, 3));
      i += 3;
    } else {
      out += text[i];
      ++i;
    }
  }
  out += "'";
  return out;
}

std::string windows_command_line_arg(std::string_view text) {
  if (!text.empty() && text.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a double quote: double them there.
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote follows: trailing backslashes must not escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace lumora::remote
