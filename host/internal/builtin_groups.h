// Built-in command groups that answer from the windows and the file system.
// Each runs on the main thread and gives the answer of one call.
#pragma once

#include <string>

#include "host/internal/app_state.h"

namespace lumora::host::detail {

Result<Json> path_group(const std::string& command, Invoke& call);
Result<Json> webview_group(const std::string& command, Invoke& call);
Result<Json> window_group(const std::string& command, Invoke& call);

}  // namespace lumora::host::detail
