#pragma once

#include "host/host.h"

namespace lumora::shell {

// Shows and focuses "main" and closes "splash" once the page is ready, or
// after 30 s. The body of a detached thread.
void splash_watchdog(host::Window main, host::App* app);

}  // namespace lumora::shell
