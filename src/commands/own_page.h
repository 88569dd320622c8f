// The own-page guard: only the panel page in "main" may use some commands.
#pragma once

#include <string_view>

#include "host/host.h"

namespace lumora::commands {

// The window is "main" and its web view is on an https address of the
// built-in panel's host (port, path and query are not compared). Any failure
// on the way means no. Callable from any thread.
bool is_own_page(const host::Window& window);

// The same rule for a known address and label.
bool is_own_page_at(std::string_view page_url, std::string_view window_label);

}  // namespace lumora::commands
