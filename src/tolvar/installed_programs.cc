#include "src/tolvar/installed_programs.h"

#include <exception>

#include "host/host.h"
#include "host/process.h"
#include "host/runtime.h"
#include "src/main/command_bodies.h"

namespace lumora::tolvar {

Json query_installed_programs() {
  host::Command command = host::new_command("powershell");
  command.arg("-NoProfile")
      .arg("-NonInteractive")
      .arg("-ExecutionPolicy")
      .arg("Bypass")
      .arg("-Command")
      .arg(std::string(installed_programs_script))
      .flags(host::CREATE_NO_WINDOW);
  // Its exit status and standard error say nothing the list does not.
  auto output = host::run_and_capture(command);
  if (!output) return Json::array();
  return parse_installed_programs(output->out);
}

}  // namespace lumora::tolvar

namespace lumora::commands {

void pelko_tolvar_installed(host::Invoke call) {
  host::spawn_blocking_task([] { return tolvar::query_installed_programs(); },
                            [call = std::move(call)](host::Result<Json> answer) mutable {
                              host::reply_to_page(call, std::move(answer));
                            });
}

}  // namespace lumora::commands
