// The page's readiness report, which ends the splash.
#pragma once

namespace lumora::gate {

// Set once by pelko_app_ready, never cleared; read by the splash watchdog.
bool page_ready();
void mark_page_ready();

}  // namespace lumora::gate
