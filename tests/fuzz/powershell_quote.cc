// The quoting of texts handed to PowerShell and, through it, to the engine:
// each must read back exactly by PowerShell's and Windows' own rules.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/remote/powershell_quote.h"
#include "tests/fuzz/check.h"

using lumora::fuzz::require;
using namespace lumora::remote;

namespace {

// "'" or one of U+2018..U+201B in UTF-8 at i; its length, else 0.
std::size_t quote_at(std::string_view s, std::size_t i) {
  if (s[i] == '\'') return 1;
  if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
      static_cast<unsigned char>(s[i + 1]) == 0x80 && static_cast<unsigned char>(s[i + 2]) >= 0x98 &&
      static_cast<unsigned char>(s[i + 2]) <= 0x9B) {
    return 3;
  }
  return 0;
}

// PowerShell's reading of one single-quoted literal that must fill the whole
// text: any quote character ends it unless another quote character follows,
// in which case the pair is the second one, literally.
std::optional<std::string> read_single_quoted(std::string_view s) {
  if (s.empty() || s[0] != '\'') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  while (i < s.size()) {
    const std::size_t q = quote_at(s, i);
    if (q == 0) {
      out += s[i++];
      continue;
    }
    if (i + q < s.size()) {
      if (const std::size_t q2 = quote_at(s, i + q)) {
        out.append(s.substr(i + q, q2));
        i += q + q2;
        continue;
      }
    }
    return i + q == s.size() ? std::optional<std::string>(out) : std::nullopt;
  }
  return std::nullopt;
}

// The Windows C runtime's split of a command line (arguments after the
// program name): blanks are space and tab; 2n backslashes before a quote are
// n and the quote toggles quoting, 2n+1 are n and a literal quote.
std::vector<std::string> split_command_line(std::string_view s) {
  std::vector<std::string> args;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
      if (s[i] == '\\') {
        std::size_t n = 0;
        while (i < s.size() && s[i] == '\\') ++n, ++i;
        if (i < s.size() && s[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (s[i] == '"') {
        quoted = !quoted;
        ++i;
      } else {
        arg += s[i++];
      }
    }
    args.push_back(arg);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = lumora::fuzz::as_text(data, size);
  require(read_single_quoted(powershell_single_quoted(text)) == std::string(text),
          "a single-quoted literal reads back as the text");
  // Windows command lines hold no NUL; the page's texts never carry one there.
  if (text.find('\0') != std::string_view::npos) return 0;
  const std::string arg = windows_command_line_arg(text);
  require(split_command_line(arg) == std::vector<std::string>{std::string(text)},
          "a command-line argument reads back as exactly this one text");
  // As the engine's argument list is written: the argument inside a literal.
  require(read_single_quoted(powershell_single_quoted(arg)) == arg, "the quoted argument survives PowerShell");
  return 0;
}
