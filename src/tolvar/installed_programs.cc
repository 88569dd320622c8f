#include "src/tolvar/installed_programs.h"

#include <exception>

#include "host/host.h"
#include "host/process.h"
#include "host/runtime.h"
#include "src/tolvar/tolvar_commands.h"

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

void pelko_tolvar_installed(host::Invoke, commands::Responder respond) {
  host::spawn_blocking_task([] { return query_installed_programs(); },
                            [respond = std::move(respond)](host::Result<Json> answer) mutable {
                              respond(std::move(answer));
                            });
}

}  // namespace lumora::tolvar
