// pelko_open_app_window: a panel address in a second copy of the shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/result.h"
#include "src/commands/body.h"

namespace lumora::windows {

// The body, given the built-in panel address and where the running program is.
commands::Answer open_app_window(const host::Invoke& call, std::string_view panel_url,
                                 const std::function<host::Result<std::string>()>& exe_path);

}  // namespace lumora::windows
