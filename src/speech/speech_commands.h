// tts_available, tts_speak and tts_stop: text to speech through "spd-say",
// where the system has it. Each is answered later, in call order, from the
// speech commands' own thread: the event loop never waits for a speech program.
#pragma once

#include "src/commands/body.h"

namespace lumora::speech {

void tts_available(host::Invoke call, commands::Responder respond);
void tts_speak(host::Invoke call, commands::Responder respond);
void tts_stop(host::Invoke call, commands::Responder respond);

}  // namespace lumora::speech
