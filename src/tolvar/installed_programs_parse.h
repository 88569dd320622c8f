// The query's output read as the list of installed programs: pure text and
// JSON work, no processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/json.h"

namespace lumora::tolvar {

// The parent folder of a Windows path (both separators, drive and UNC prefixes
// kept): none for an empty path or a bare root, empty for a bare file name.
std::optional<std::string> windows_parent(std::string_view path);

// Fills an empty "location" from the folder of "icon".
Json derive_app_location(Json element);

// Output nested deeper than this is not a listing (which is two levels deep).
inline constexpr int kMaxInstalledProgramsDepth = 64;

// PowerShell's output as the list of programs; anything unreadable, or
// nested deeper than the limit, is empty.
Json parse_installed_programs(std::string_view output);

}  // namespace lumora::tolvar
