// The sign-in page commands: mint and share put a sign-in into the shared
// record, forget and forget-here sign out everywhere, state reports whether a
// record is stored. Mint, share and both forgets answer later, once their
// network and store work on the blocking pool is done; state answers at once.
#pragma once

#include "src/commands/body.h"

namespace lumora::signin {

void pelko_signin_mint(host::Invoke call, commands::Responder respond);
void pelko_signin_share(host::Invoke call, commands::Responder respond);
void pelko_signin_forget(host::Invoke call, commands::Responder respond);
void pelko_signin_forget_here(host::Invoke call, commands::Responder respond);
commands::Answer pelko_signin_state(const host::Invoke& call);

}  // namespace lumora::signin
