// Quoting for the command lines handed to PowerShell and, through it, to
// Windows programs.
#pragma once

#include <string>
#include <string_view>

namespace lumora::remote {

// A PowerShell single-quoted literal. PowerShell ends such a literal at "'"
// and at the typographic quotes U+2018, U+2019, U+201A and U+201B alike, so
// each of them is written twice.
std::string powershell_single_quoted(std::string_view text);

// One argument of a Windows command line, quoted so that the program's
// argument parser reads back exactly this text as one argument. Texts without
// blanks or double quotes stay as they are.
std::string windows_command_line_arg(std::string_view text);

}  // namespace lumora::remote
