#include "src/commands/panel_url.h"
#include "src/remote/remote_commands.h"
#include "src/remote/remote_engine.h"

namespace lumora::remote {

commands::Answer pelko_rd_info(const host::Invoke& call) {
  return rd_info(call, commands::DEFAULT_PANEL_URL, engine_search_from_process());
}

commands::Answer pelko_rd_start(const host::Invoke& call) {
  return rd_start(call, commands::DEFAULT_PANEL_URL, engine_search_from_process());
}

commands::Answer pelko_rd_new_password(const host::Invoke& call) {
  return rd_new_password(call, commands::DEFAULT_PANEL_URL, engine_search_from_process());
}

commands::Answer pelko_rd_set_password(const host::Invoke& call) {
  return rd_set_password(call, commands::DEFAULT_PANEL_URL, engine_search_from_process());
}

}  // namespace lumora::remote
