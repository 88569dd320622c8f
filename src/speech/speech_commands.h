// tts_available, tts_speak and tts_stop: text to speech through "spd-say",
// where the system has it. Inline bodies.
#pragma once

#include "src/commands/body.h"

namespace lumora::speech {

commands::Answer tts_available(const host::Invoke& call);
commands::Answer tts_speak(const host::Invoke& call);
commands::Answer tts_stop(const host::Invoke& call);

}  // namespace lumora::speech
