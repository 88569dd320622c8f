#include "src/main/dispatch.h"

#include <array>
#include <string_view>
#include <utility>

#include "host/runtime.h"
#include "src/commands/body.h"
#include "src/gate/gate_commands.h"
#include "src/remote/remote_commands.h"
#include "src/signin/signin_commands.h"
#include "src/speech/speech_commands.h"
#include "src/tolvar/tolvar_commands.h"
#include "src/update/self_update.h"
#include "src/windows/window_commands.h"

namespace lumora::shell {
namespace {

// Inline bodies run on the event-loop thread; task bodies on a runtime worker
// (those with blocking work hand it to the blocking pool themselves). The
// catalogue download's bodies and the speech commands are inline only to
// queue their work in call order on a thread of their own.
enum class Mode { Inline, Task };

// Whether a body answers at once or later is in its type (commands::Body).
struct Entry {
  std::string_view name;
  commands::Body body;
  Mode mode;
};

// The vesk_* names are permitted but belong to another product's build: they
// have no entry, so the host answers them as not found.
constexpr std::array page_command_table{
    Entry{"tts_stop", speech::tts_stop, Mode::Inline},
    Entry{"tts_speak", speech::tts_speak, Mode::Inline},
    Entry{"tts_available", speech::tts_available, Mode::Inline},
    Entry{"pelko_gate_open", gate::pelko_gate_open, Mode::Inline},
    Entry{"pelko_gate_show", gate::pelko_gate_show, Mode::Inline},
    Entry{"pelko_app_ready", gate::pelko_app_ready, Mode::Inline},
    Entry{"pelko_update_begin", update::pelko_update_begin, Mode::Inline},
    Entry{"pelko_update_chunk", update::pelko_update_chunk, Mode::Inline},
    Entry{"pelko_update_install", update::pelko_update_install, Mode::Inline},
    Entry{"pelko_open_app_window", windows::pelko_open_app_window, Mode::Inline},
    Entry{"pelko_window_ctl", windows::pelko_window_ctl, Mode::Task},
    Entry{"pelko_open_window", windows::pelko_open_window, Mode::Task},
    Entry{"pelko_signin_mint", signin::pelko_signin_mint, Mode::Task},
    Entry{"pelko_signin_share", signin::pelko_signin_share, Mode::Task},
    Entry{"pelko_signin_state", signin::pelko_signin_state, Mode::Inline},
    Entry{"pelko_signin_forget", signin::pelko_signin_forget, Mode::Task},
    Entry{"pelko_signin_forget_here", signin::pelko_signin_forget_here, Mode::Task},
    Entry{"pelko_tolvar_begin", tolvar::pelko_tolvar_begin, Mode::Inline},
    Entry{"pelko_tolvar_chunk", tolvar::pelko_tolvar_chunk, Mode::Inline},
    Entry{"pelko_tolvar_cancel", tolvar::pelko_tolvar_cancel, Mode::Inline},
    Entry{"pelko_tolvar_install", tolvar::pelko_tolvar_install, Mode::Inline},
    Entry{"pelko_tolvar_installed", tolvar::pelko_tolvar_installed, Mode::Task},
    Entry{"pelko_tolvar_launch", tolvar::pelko_tolvar_launch, Mode::Inline},
    Entry{"pelko_rd_info", remote::pelko_rd_info, Mode::Task},
    Entry{"pelko_rd_start", remote::pelko_rd_start, Mode::Task},
    Entry{"pelko_rd_new_password", remote::pelko_rd_new_password, Mode::Task},
    Entry{"pelko_rd_set_password", remote::pelko_rd_set_password, Mode::Task},
};

}  // namespace

bool dispatch_page_command(host::Invoke call) {
  for (const Entry& entry : page_command_table) {
    if (entry.name != call.command) continue;  // exact: same length, same bytes
    if (entry.mode == Mode::Inline) {
      entry.body(std::move(call));
    } else {
      host::spawn_task([body = entry.body, call = std::move(call)]() mutable { body(std::move(call)); });
    }
    return true;
  }
  return false;
}

bool dispatch_page_command_once(host::Invoke call) { return dispatch_page_command(std::move(call)); }

std::vector<std::pair<std::string, std::string>> base64_command_args() {
  return {{"pelko_tolvar_chunk", "data"}, {"pelko_update_chunk", "data"}};
}

}  // namespace lumora::shell
