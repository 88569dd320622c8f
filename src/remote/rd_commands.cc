// The remote-desktop page commands, tested against this build's panel address.
#include "src/main/command_bodies.h"
#include "src/main/panel_url.h"
#include "src/remote/remote_engine.h"

namespace lumora::commands {

void pelko_rd_info(host::Invoke call) {
  remote::rd_info(call, shell::DEFAULT_PANEL_URL, remote::engine_search_from_process());
}

void pelko_rd_start(host::Invoke call) {
  remote::rd_start(call, shell::DEFAULT_PANEL_URL, remote::engine_search_from_process());
}

void pelko_rd_new_password(host::Invoke call) {
  remote::rd_new_password(call, shell::DEFAULT_PANEL_URL, remote::engine_search_from_process());
}

void pelko_rd_set_password(host::Invoke call) {
  remote::rd_set_password(call, shell::DEFAULT_PANEL_URL, remote::engine_search_from_process());
}

}  // namespace lumora::commands
