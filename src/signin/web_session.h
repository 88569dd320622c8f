// Dropping this shell's web session so the panel shows its sign-in wall.
#pragma once

#include <optional>
#include <string>

#include "host/host.h"

namespace lumora::signin {

// Clears the web session of window's web view (cookies, storage, caches; all
// windows of the shell share one) and, once that is done, loads address in
// it when one is given. Fails only when the web view cannot be reached.
host::Status clear_web_session_then_load(const host::Window& window,
                                         std::optional<std::string> address);

}  // namespace lumora::signin
