// The remote-desktop page commands, tested against this build's panel
// address. Inline bodies, run as tasks.
#pragma once

#include "src/commands/body.h"

namespace lumora::remote {

commands::Answer pelko_rd_info(const host::Invoke& call);
commands::Answer pelko_rd_start(const host::Invoke& call);
commands::Answer pelko_rd_new_password(const host::Invoke& call);
commands::Answer pelko_rd_set_password(const host::Invoke& call);

}  // namespace lumora::remote
