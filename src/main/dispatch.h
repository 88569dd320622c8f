// The page-command table: which body answers which command, and where it runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace lumora::shell {

// Runs the body of a handled command on this thread (inline commands) or as
// a runtime task, and returns true; the call is answered exactly once. Returns
// false for any other name, which the host answers as not found.
bool dispatch_page_command(host::Invoke call);

// The same, as the callable object the host stores.
bool dispatch_page_command_once(host::Invoke call);

// The arguments that are base64 texts of bytes: the download chunks.
std::vector<std::pair<std::string, std::string>> base64_command_args();

}  // namespace lumora::shell
