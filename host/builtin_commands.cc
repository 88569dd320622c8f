// The host's built-in command groups ("plugin:<group>|<command>").
#include <atomic>

#include "host/internal/app_state.h"
#include "host/internal/builtin_groups.h"

namespace lumora::host::detail {
namespace {

constexpr const char* kHostVersion = "1.0.0";

Result<Json> app_group(const std::string& command, Invoke& call) {
  const auto& settings = call.app->context.settings;
  if (command == "version") return Json(settings.version);
  if (command == "name") return Json(settings.product_name);
  if (command == "identifier") return Json(settings.identifier);
  if (command == "host_version") return Json(kHostVersion);
  if (command == "bundle_type") return Json();
  if (command == "supports_multiple_windows") return Json(true);
  if (command == "register_listener" || command == "remove_listener") return Json();
  return fail("Command plugin:app|" + command + " not found");
}

Result<Json> event_group(const std::string& command, Invoke& call) {
  if (command == "listen") {
    auto event = read_command_arg<std::string>(call, "event");
    if (!event) return fail(event.error());
    auto handler = read_command_arg<std::optional<std::uint64_t>>(call, "handler");
    if (!handler) return fail(handler.error());
    return Json(handler->value_or(0));
  }
  if (command == "unlisten") {
    auto event = read_command_arg<std::string>(call, "event");
    if (!event) return fail(event.error());
    return Json();
  }
  if (command == "emit" || command == "emit_to") {
    std::optional<std::string> target;
    if (command == "emit_to") {
      auto t = read_command_arg<std::string>(call, "target");
      if (!t) return fail(t.error());
      target = *t;
    }
    auto event = read_command_arg<std::string>(call, "event");
    if (!event) return fail(event.error());
    Json payload = call.args.contains("payload") ? call.args["payload"] : Json();
    Status s = deliver_page_event(*call.app, target, *event, payload);
    if (!s) return fail(s.error());
    return Json();
  }
  return fail("Command plugin:event|" + command + " not found");
}

}  // namespace

bool run_builtin_command(Invoke& call) {
  // "plugin:" group "|" command
  std::string key = call.command.substr(7);
  size_t bar = key.find('|');
  if (bar == std::string::npos) return false;
  std::string group = key.substr(0, bar);
  std::string command = key.substr(bar + 1);
  Result<Json> answer = fail("");
  if (group == "app") answer = app_group(command, call);
  else if (group == "event") answer = event_group(command, call);
  else if (group == "path") answer = path_group(command, call);
  else if (group == "resources") answer = command == "close" ? Result<Json>(Json()) : fail("Command " + call.command + " not found");
  else if (group == "webview") answer = webview_group(command, call);
  else if (group == "window") answer = window_group(command, call);
  else if (group == "menu") answer = fail(call.command + ": this host has no menus");
  else if (group == "tray") answer = fail(call.command + ": this host has no tray icons");
  else if (group == "image") answer = fail(call.command + ": this host has no image resources");
  else return false;
  reply_to_page(call, std::move(answer));
  return true;
}

}  // namespace lumora::host::detail
