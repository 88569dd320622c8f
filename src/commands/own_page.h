// The own-page guard: only the panel page in "main" may use some commands.
#pragma once

#include <string_view>

#include "host/host.h"

namespace lumora::commands {

// The call came from the window "main" while its web view was on an https
// address of the built-in panel's host (port, path, query and user
// information are not compared). The address is the one captured with the
// call, the same the permission check read: a page that navigates right after
// sending is judged where it sent from. Any failure on the way means no.
// Callable from any thread.
bool is_own_page(const host::Invoke& call);

// The same rule for a known address and label.
bool is_own_page_at(std::string_view page_url, std::string_view window_label);

}  // namespace lumora::commands
