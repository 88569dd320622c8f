// The built-in panel address of this build.
#pragma once

#include <string>

#include "build_settings.h"

namespace lumora::commands {

// The service origin followed by the lumora panel's path and query. The
// own-page guard always compares with this, never with a command-line address.
inline const std::string DEFAULT_PANEL_URL =
    std::string(build::service_origin) + "/app/lumora?standalone=1&sv=1.1.0.10";

}  // namespace lumora::commands
