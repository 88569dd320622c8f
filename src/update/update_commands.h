// pelko_update_begin, pelko_update_chunk and pelko_update_install: the page
// streams the shell's own installer, then starts it. Inline bodies.
#pragma once

#include "src/commands/body.h"

namespace lumora::update {

commands::Answer pelko_update_begin(const host::Invoke& call);
commands::Answer pelko_update_chunk(const host::Invoke& call);
commands::Answer pelko_update_install(const host::Invoke& call);

}  // namespace lumora::update
