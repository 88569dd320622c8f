// pelko_open_app_window: a panel address in a second copy of the shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/result.h"

namespace lumora::shell {

// The body, given the built-in panel address and where the running program is.
void open_app_window(host::Invoke& call, std::string_view panel_url,
                     const std::function<host::Result<std::string>()>& exe_path);

}  // namespace lumora::shell
