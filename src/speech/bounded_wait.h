// A child run to its end, but never waited for beyond a bound: a speech
// program that hangs must not hold the speech commands behind it for ever.
#pragma once

#include <chrono>

#include "host/process.h"
#include "host/result.h"

namespace lumora::speech {

// Runs the command as host::run_and_wait does (argv list, PATH without its
// relative entries, standard input inherited) and gives its exit code (-1 for
// a signal). When it has not ended within `bound`, the child is ended and the
// run fails with a text saying so. Blocks the calling thread only; not for the
// event-loop thread.
host::Result<int> run_and_wait_within(const host::Command& command, std::chrono::milliseconds bound);

}  // namespace lumora::speech
