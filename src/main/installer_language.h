#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/app_context.h"

namespace lumora::shell {

// The installer's language ("fa", "en", "ar" or ""), read through "reg".
std::string read_installer_language(const context::AppSettings& settings);

// The last white-space-separated piece of reg's output as an unsigned 32-bit
// decimal, when it is one.
std::optional<std::uint32_t> parse_installer_language(std::string_view reg_output);

}  // namespace lumora::shell
