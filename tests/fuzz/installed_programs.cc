// The installed-programs parse over any output of the PowerShell query.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "src/tolvar/installed_programs_parse.h"
#include "tests/fuzz/check.h"

using lumora::Json;
using lumora::fuzz::require;
using namespace lumora::tolvar;

namespace {

// The strict dump fails on text that is not valid UTF-8.
std::string dumped(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    require(false, "the list is valid UTF-8");
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string output(lumora::fuzz::as_text(data, size));
  const Json list = parse_installed_programs(output);
  require(list.is_array(), "the result is always an array");
  const std::string text = dumped(list);
  for (const Json& entry : list) {
    require(derive_app_location(entry) == entry, "every entry has its location derived already");
  }
  // The list's own text reads back as the same list (a number too large for
  // a double prints as null either way).
  require(dumped(parse_installed_programs(text)) == text, "the list reads back as itself");

  constexpr std::string_view bom = "\xEF\xBB\xBF";
  require(dumped(parse_installed_programs(std::string(bom) + output)) == text,
          "a byte-order mark at the very start changes nothing");
  require(parse_installed_programs("\r\n" + std::string(bom) + output) == Json::array(),
          "a byte-order mark after a line break is not JSON");
  return 0;
}
