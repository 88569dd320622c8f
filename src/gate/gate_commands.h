// pelko_gate_open, pelko_gate_show and pelko_app_ready: the own panel page
// shows its window, or reports that its first screen is up. Inline bodies.
#pragma once

#include "src/commands/body.h"

namespace lumora::gate {

commands::Answer pelko_gate_open(const host::Invoke& call);
commands::Answer pelko_gate_show(const host::Invoke& call);
commands::Answer pelko_app_ready(const host::Invoke& call);

}  // namespace lumora::gate
