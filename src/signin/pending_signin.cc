// Stand-ins until the shell-side sign-in lands; the shell starts on its panel.
#include "src/signin/signin_switch.h"
#include "src/signin/signout_watch.h"
#include "src/signin/startup_signin.h"

namespace lumora::signin {

std::string resolve_start_url(const std::string& panel_url) { return panel_url; }

bool shared_signin_enabled() { return false; }

void on_main_window_event(const host::Window&, const std::string&, host::WindowEvent) {}

void signout_watcher(host::Window, std::string) {}

}  // namespace lumora::signin
