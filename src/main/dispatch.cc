#include "src/main/dispatch.h"

#include <array>
#include <string_view>
#include <utility>

#include "host/runtime.h"
#include "src/main/command_bodies.h"

namespace lumora::shell {
namespace {

// Inline bodies run on the event-loop thread; task bodies on a runtime worker
// (those with blocking work hand it to the blocking pool themselves).
enum class Mode { Inline, Task };

struct Entry {
  std::string_view name;
  void (*body)(host::Invoke);
  Mode mode;
};

using namespace lumora::commands;

// The vesk_* names are permitted but belong to another product's build: they
// have no entry, so the host answers them as not found.
constexpr std::array page_command_table{
    Entry{"tts_stop", tts_stop, Mode::Inline},
    Entry{"tts_speak", tts_speak, Mode::Inline},
    Entry{"tts_available", tts_available, Mode::Inline},
    Entry{"pelko_gate_open", pelko_gate_open, Mode::Inline},
    Entry{"pelko_gate_show", pelko_gate_show, Mode::Inline},
    Entry{"pelko_app_ready", pelko_app_ready, Mode::Inline},
    Entry{"pelko_update_begin", pelko_update_begin, Mode::Inline},
    Entry{"pelko_update_chunk", pelko_update_chunk, Mode::Inline},
    Entry{"pelko_update_install", pelko_update_install, Mode::Inline},
    Entry{"pelko_open_app_window", pelko_open_app_window, Mode::Inline},
    Entry{"pelko_window_ctl", pelko_window_ctl, Mode::Task},
    Entry{"pelko_open_window", pelko_open_window, Mode::Task},
    Entry{"pelko_signin_mint", pelko_signin_mint, Mode::Task},
    Entry{"pelko_signin_share", pelko_signin_share, Mode::Task},
    Entry{"pelko_signin_state", pelko_signin_state, Mode::Inline},
    Entry{"pelko_signin_forget", pelko_signin_forget, Mode::Task},
    Entry{"pelko_signin_forget_here", pelko_signin_forget_here, Mode::Task},
    Entry{"pelko_tolvar_begin", pelko_tolvar_begin, Mode::Inline},
    Entry{"pelko_tolvar_chunk", pelko_tolvar_chunk, Mode::Inline},
    Entry{"pelko_tolvar_cancel", pelko_tolvar_cancel, Mode::Inline},
    Entry{"pelko_tolvar_install", pelko_tolvar_install, Mode::Task},
    Entry{"pelko_tolvar_installed", pelko_tolvar_installed, Mode::Task},
    Entry{"pelko_tolvar_launch", pelko_tolvar_launch, Mode::Inline},
    Entry{"pelko_rd_info", pelko_rd_info, Mode::Task},
    Entry{"pelko_rd_start", pelko_rd_start, Mode::Task},
    Entry{"pelko_rd_new_password", pelko_rd_new_password, Mode::Task},
    Entry{"pelko_rd_set_password", pelko_rd_set_password, Mode::Task},
};

}  // namespace

bool dispatch_page_command(host::Invoke call) {
  for (const Entry& entry : page_command_table) {
    if (entry.name != call.command) continue;  // exact: same length, same bytes
    if (entry.mode == Mode::Inline) {
      entry.body(std::move(call));
    } else {
      host::spawn_task([body = entry.body, call = std::move(call)]() mutable {
        body(std::move(call));
      });
    }
    return true;
  }
  return false;
}

bool dispatch_page_command_once(host::Invoke call) { return dispatch_page_command(std::move(call)); }

}  // namespace lumora::shell
