// The page bridge script of the panel windows and the texts around it.
#pragma once

#include <string>
#include <string_view>

namespace lumora::windows {

// A text as a double-quoted script literal that the page reads back exactly.
std::string script_string_literal(std::string_view text);

// The four parts, in order: speech bridge, launcher scope guard, catalogue
// install bridge, splash-ready signal.
const std::string& page_bridge_script();

// "main": panel address and boot language, then the bridge script.
std::string main_window_init_script(std::string_view panel_url, std::string_view boot_lang);
// Windows opened by pelko_open_window: the built-in panel address, then the bridge.
std::string extra_window_init_script();

}  // namespace lumora::windows
