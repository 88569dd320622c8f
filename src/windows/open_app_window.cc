// A second, separate shell process whose start-up takes the address as its
// panel address. Each call starts one more; nothing waits for it.
#include "src/windows/open_app_window.h"

#include "host/process.h"
#include "src/commands/panel_url.h"
#include "src/windows/window_commands.h"

namespace lumora::windows {

commands::Answer open_app_window(const host::Invoke& call, std::string_view panel_url,
                                 const std::function<host::Result<std::string>()>& exe_path) {
  auto url = host::read_command_arg<std::string>(call, "url");
  if (!url) return host::fail(url.error());

  auto address = check_panel_host_address(*url, panel_url);
  auto accepted =
      accept_address(address, {"pelko_open_app_window: no panel address", "bad address", "foreign host refused"});
  if (!accepted) return host::fail(accepted.error());

  auto program = exe_path();
  if (!program) return host::fail(program.error());
  // The normalised address, not the page's text; no creation flags. Any user
  // on the machine can read a command line: the user name and password stay here.
  auto started = host::spawn_process(host::new_command(*program).arg(address.url_without_userinfo));
  if (!started) return host::fail(started.error());
  return Json(nullptr);
}

commands::Answer pelko_open_app_window(const host::Invoke& call) {
  return open_app_window(call, commands::DEFAULT_PANEL_URL, host::current_exe_path);
}

}  // namespace lumora::windows
