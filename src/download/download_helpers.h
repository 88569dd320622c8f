// The two pure helpers of the installer downloads: the lenient base64 decoder
// of the page's chunks and the installer name check.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/result.h"

namespace lumora::download {

inline constexpr std::array<std::string_view, 4> INSTALLER_SUFFIXES = {".exe", ".msi", ".appimage",
                                                                       ".deb"};
inline constexpr std::size_t MAX_INSTALLER_NAME_BYTES = 128;

// Decoded bytes of a base64 text (the string is a byte buffer). Blanks are
// skipped anywhere, the first "=" ends the text, padding is optional; any
// other character outside the standard alphabet is "bad base64".
host::Result<std::string> decode_base64(std::string_view text);

// The same into `out`, whose storage is kept from call to call: a download's
// chunks then reuse one buffer instead of fresh pages each time.
host::Status decode_base64_into(std::string_view text, std::string& out);

// A bare, cleaned file name of an accepted installer kind, or "bad installer
// name" / "unsupported installer kind".
host::Result<std::string> check_installer_name(std::string_view proposed);

}  // namespace lumora::download
