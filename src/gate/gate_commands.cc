#include "src/gate/gate_commands.h"

#include "src/commands/own_page.h"

namespace lumora::gate {
namespace {

commands::Answer show_calling_window(const host::Invoke& call) {
  auto window = host::calling_window(call);
  if (!window) return host::fail(window.error());
  if (!commands::is_own_page(call)) return host::fail("gate: not the application's own page");
  auto shown = host::show_window(*window);
  if (!shown) return host::fail(shown.error());
  return Json(nullptr);
}

}  // namespace

commands::Answer pelko_gate_open(const host::Invoke& call) { return show_calling_window(call); }

commands::Answer pelko_gate_show(const host::Invoke& call) { return show_calling_window(call); }

commands::Answer pelko_app_ready(const host::Invoke& call) {
  auto window = host::calling_window(call);
  if (!window) return host::fail(window.error());
  if (!commands::is_own_page(call)) return host::fail("ready: not the application's own page");
  mark_page_ready();
  return Json(nullptr);
}

}  // namespace lumora::gate
