// Placeholder answers until the path, webview and window queries are built.
#include "host/internal/builtin_groups.h"

namespace lumora::host::detail {

Result<Json> path_group(const std::string& command, Invoke&) {
  return fail("plugin:path|" + command + ": not available yet");
}
Result<Json> webview_group(const std::string& command, Invoke&) {
  return fail("plugin:webview|" + command + ": not available yet");
}
Result<Json> window_group(const std::string& command, Invoke&) {
  return fail("plugin:window|" + command + ": not available yet");
}

}  // namespace lumora::host::detail
