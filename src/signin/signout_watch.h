#pragma once

#include <string>

#include "host/host.h"

namespace lumora::signin {

// The focus check of "main" (main thread).
void on_main_window_event(const host::Window& main, const std::string& panel_url,
                          host::WindowEvent event);
// The body of the detached watcher thread: checks every 1.5 s while "main" lives.
void signout_watcher(host::Window main, std::string panel_url);

}  // namespace lumora::signin
