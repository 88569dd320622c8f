// The gate: pelko_gate_open and pelko_gate_show let the own panel page show
// its window; pelko_app_ready reports that its first screen is up, which
// ends the splash. The bodies answer at once.
#pragma once

#include "src/commands/body.h"

namespace lumora::gate {

commands::Answer pelko_gate_open(const host::Invoke& call);
commands::Answer pelko_gate_show(const host::Invoke& call);
commands::Answer pelko_app_ready(const host::Invoke& call);

// The page's readiness: set once by pelko_app_ready, never cleared; read by
// the splash watchdog.
bool page_ready();
void mark_page_ready();

}  // namespace lumora::gate
