// The catalogue page commands. begin, chunk and cancel stream an installer
// into the shell (catalogue_download.h); install runs it and answers once it
// has ended (catalogue_install.h); installed lists the maker's programs and
// launch starts one (installed_programs.h). begin, chunk, cancel and the
// install's take-over answer from the download's own thread, in call order;
// installed and the installer's run answer from the blocking pool; launch
// answers at once.
#pragma once

#include "src/commands/body.h"

namespace lumora::tolvar {

void pelko_tolvar_begin(host::Invoke call, commands::Responder respond);
void pelko_tolvar_chunk(host::Invoke call, commands::Responder respond);
void pelko_tolvar_cancel(host::Invoke call, commands::Responder respond);
void pelko_tolvar_install(host::Invoke call, commands::Responder respond);
void pelko_tolvar_installed(host::Invoke call, commands::Responder respond);
commands::Answer pelko_tolvar_launch(const host::Invoke& call);

}  // namespace lumora::tolvar
