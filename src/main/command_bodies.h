// The bodies of the handled page commands, one function each. The dispatcher
// calls inline bodies on the event-loop thread and task bodies on a runtime
// worker; every body answers its call exactly once with reply_to_page.
#pragma once

#include "host/host.h"

namespace lumora::commands {

// speech
void tts_stop(host::Invoke call);
void tts_speak(host::Invoke call);
void tts_available(host::Invoke call);
// gate and readiness
void pelko_gate_open(host::Invoke call);
void pelko_gate_show(host::Invoke call);
void pelko_app_ready(host::Invoke call);
// self-update
void pelko_update_begin(host::Invoke call);
void pelko_update_chunk(host::Invoke call);
void pelko_update_install(host::Invoke call);
// windows
void pelko_open_app_window(host::Invoke call);
void pelko_window_ctl(host::Invoke call);
void pelko_open_window(host::Invoke call);
// sign-in
void pelko_signin_mint(host::Invoke call);
void pelko_signin_share(host::Invoke call);
void pelko_signin_state(host::Invoke call);
void pelko_signin_forget(host::Invoke call);
void pelko_signin_forget_here(host::Invoke call);
// catalogue
void pelko_tolvar_begin(host::Invoke call);
void pelko_tolvar_chunk(host::Invoke call);
void pelko_tolvar_cancel(host::Invoke call);
void pelko_tolvar_install(host::Invoke call);
void pelko_tolvar_installed(host::Invoke call);
void pelko_tolvar_launch(host::Invoke call);
// remote desktop
void pelko_rd_info(host::Invoke call);
void pelko_rd_start(host::Invoke call);
void pelko_rd_new_password(host::Invoke call);
void pelko_rd_set_password(host::Invoke call);

}  // namespace lumora::commands
