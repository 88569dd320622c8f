#pragma once

#include <string>

#include "host/host.h"

namespace lumora::signin {

// When the signed-out marker has moved past what this process has seen:
// clears this shell's web session and loads the wall address (the panel, which
// then shows its sign-in). True while the window's web view can be reached.
bool check_signed_out_elsewhere(const host::Window& window, const std::string& wall_url);

// The focus check of "main" (main thread).
void on_main_window_event(const host::Window& main, const std::string& panel_url,
                          host::WindowEvent event);
// The body of the detached watcher thread: checks every 1.5 s while "main" lives.
void signout_watcher(host::Window main, std::string panel_url);

}  // namespace lumora::signin
