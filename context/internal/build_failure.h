// A built-in value that does not parse is a fault of the program itself.
#pragma once

#include <string_view>

namespace lumora::context::internal {

// Writes one line on standard error and ends the process at once with
// status 101, the status of a start that failed.
[[noreturn]] void build_failure(std::string_view what);

}  // namespace lumora::context::internal
