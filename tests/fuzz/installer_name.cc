// The installer name check over any name a page may propose.
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/download/download_helpers.h"
#include "tests/fuzz/check.h"

using lumora::fuzz::require;
using namespace lumora::download;

namespace {

// Compares against ASCII ranges directly, so the result depends on no locale, and a byte of 0x80
// or above fails whether char is signed or not.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Takes the name by value because it lower-cases its own copy: "Setup.EXE" is compared as
// "setup.exe", so a suffix in the table matches only if it is written in lower case.
bool has_accepted_suffix(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto suffix : INSTALLER_SUFFIXES) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string proposed(lumora::fuzz::as_text(data, size));
  const auto checked = check_installer_name(proposed);
  if (checked) {
    const std::string& name = *checked;
    require(!name.empty() && name.size() <= MAX_INSTALLER_NAME_BYTES, "accepted name is 1 to 128 bytes");
    for (char c : name) require(name_char(c), "accepted name holds only name characters");
    require(name.front() != '.' && name.back() != '.', "accepted name has no dot at either end");
    require(has_accepted_suffix(name), "accepted name ends in an accepted suffix");
    // Cleaning must be stable: a second pass over an accepted name may neither refuse it nor
    // shorten it further.
    const auto again = check_installer_name(name);
    require(again && *again == name, "a cleaned name passes unchanged");
  } else {
    require(checked.error() == "bad installer name" || checked.error() == "unsupported installer kind",
            "one of the two error texts");
  }
  // Only the part after the last separator counts, so a folder in front changes nothing.
  for (const char* folder : {"C:\\Downloads\\", "../../"}) {
    // Whole results are compared, so a refused name must also keep the same error text behind a
    // folder.
    const auto placed = check_installer_name(folder + proposed);
    require(placed == checked, "a folder in front of the name changes nothing");
  }
  return 0;
}
