// The installer-language parse over any output of "reg".
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/main/installer_language.h"
#include "tests/fuzz/check.h"

using lumora::fuzz::require;
using lumora::shell::parse_installer_language;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string output(lumora::fuzz::as_text(data, size));
  const auto id = parse_installer_language(output);
  // White space at the end never counts, whatever bytes come before it.
  require(parse_installer_language(output + " \r\n\t") == id, "trailing white space changes nothing");
  // A piece of its own after any text is the one read, so no byte sequence
  // before it (a cut UTF-8 sequence included) may swallow the separator.
  require(parse_installer_language(output + " 1065") == 1065u, "the last piece is the one read");
  if (id) {
    require(parse_installer_language(std::to_string(*id)) == id, "the value reads back");
  }
  return 0;
}
