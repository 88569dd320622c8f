#pragma once

#include <string>

#include "host/host.h"
#include "src/main/launch.h"

namespace lumora::shell {

// Runs once on the main thread when the host is up: the download values, the
// start address (from the start-up sign-in, already run: `start_url`), the
// splash and main windows, the offline page, the sign-out watch and the
// splash watchdog.
host::Status setup_hook(host::App& app, LaunchSettings settings, std::string start_url);

}  // namespace lumora::shell
