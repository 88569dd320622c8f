// Windows shell calls the shell makes, with their Linux equivalents.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumora::host {

// The process's explicit application user-model id. Nothing to do here.
bool set_app_identity(std::u16string_view id);

// The user's default UI language as a Windows language id, mapped from the
// POSIX locale (LC_ALL, LC_MESSAGES, LANG); 0x0409 (English) when none is set.
std::uint16_t ui_language();
// The mapping itself, for a locale name such as "fa_IR.UTF-8".
std::uint16_t language_id_for_locale(std::string_view locale);

}  // namespace lumora::host
