// pelko_gate_open, pelko_gate_show and pelko_app_ready: the own panel page
// shows its window, or reports that its first screen is up.
#include "src/main/command_bodies.h"
#include "src/main/own_page.h"
#include "src/main/page_ready.h"

namespace lumora::commands {
namespace {

void show_calling_window(host::Invoke& call) {
  auto window = host::calling_window(call);
  if (!window) return host::reply_to_page(call, host::fail(window.error()));
  if (!shell::is_own_page(*window)) {
    return host::reply_to_page(call, host::fail("gate: not the application's own page"));
  }
  auto shown = host::show_window(*window);
  if (!shown) return host::reply_to_page(call, host::fail(shown.error()));
  host::reply_to_page(call, Json(nullptr));
}

}  // namespace

void pelko_gate_open(host::Invoke call) { show_calling_window(call); }

void pelko_gate_show(host::Invoke call) { show_calling_window(call); }

void pelko_app_ready(host::Invoke call) {
  auto window = host::calling_window(call);
  if (!window) return host::reply_to_page(call, host::fail(window.error()));
  if (!shell::is_own_page(*window)) {
    return host::reply_to_page(call, host::fail("ready: not the application's own page"));
  }
  shell::mark_page_ready();
  host::reply_to_page(call, Json(nullptr));
}

}  // namespace lumora::commands
