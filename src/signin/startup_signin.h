#pragma once

#include <string>

namespace lumora::signin {

// The start address of "main": the session hand-off address when the shared
// record could be handed over, else panel_url. Writes the start-up log line.
std::string resolve_start_url(const std::string& panel_url);

}  // namespace lumora::signin
