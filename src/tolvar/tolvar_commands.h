// The catalogue page commands. begin, chunk and cancel stream an installer
// into the shell (catalogue_download.h); install runs it and answers once it
// has ended (catalogue_install.h); installed lists the maker's programs and
// launch starts one (installed_programs.h). installed and install answer
// later, from the blocking pool; the others answer at once.
#pragma once

#include "src/commands/body.h"

namespace lumora::tolvar {

commands::Answer pelko_tolvar_begin(const host::Invoke& call);
commands::Answer pelko_tolvar_chunk(const host::Invoke& call);
commands::Answer pelko_tolvar_cancel(const host::Invoke& call);
void pelko_tolvar_install(const host::Invoke& call, commands::Responder respond);
void pelko_tolvar_installed(const host::Invoke& call, commands::Responder respond);
commands::Answer pelko_tolvar_launch(const host::Invoke& call);

}  // namespace lumora::tolvar
