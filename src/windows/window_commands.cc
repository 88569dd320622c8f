#include "src/windows/window_commands.h"

#include <algorithm>

#include "context/page_address.h"
#include "src/commands/panel_url.h"
#include "src/windows/page_bridge.h"

namespace lumora::windows {

namespace {

constexpr std::string_view kFallbackLabel = "pelko-game";
constexpr std::size_t kMaxLabelChars = 48;

struct Bounds {
  double fallback;
  double lower;
  double upper;
};

double bounded(std::optional<double> value, Bounds bounds) {
  return std::min(std::max(value.value_or(bounds.fallback), bounds.lower), bounds.upper);
}

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

WindowSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
  return {bounded(width, {1280, 320, 7680}), bounded(height, {800, 240, 4320})};
}

WindowSize open_window_size(std::optional<double> width, std::optional<double> height) {
  return {bounded(width, {1280, 480, 7680}), bounded(height, {800, 360, 4320})};
}

std::string extra_window_label(const std::optional<std::string>& label) {
  std::string kept;
  // Bytes of non-ASCII characters are never label characters, so bytes will do.
  for (char c : label.value_or(std::string(kFallbackLabel))) {
    if (!label_char(c)) continue;
    kept += c;
    if (kept.size() == kMaxLabelChars) break;
  }
  return kept.empty() ? std::string(kFallbackLabel) : kept;
}

std::string default_window_title() { return "پلکو"; }

CheckedPanelAddress check_panel_host_address(std::string_view url, std::string_view panel_url) {
  auto panel = context::parse_url(panel_url);
  if (!panel) return {PanelAddressCheck::no_panel_address, {}};
  auto parsed = context::parse_url(url);
  if (!parsed) return {PanelAddressCheck::bad_address, {}};
  // Host texts as the parser writes them, compared byte for byte.
  const std::string_view host = parsed->host();
  if (parsed->scheme() != "https" || !parsed->has_authority() || host.empty() ||
      host != panel->host()) {
    return {PanelAddressCheck::foreign_host, {}};
  }
  return {PanelAddressCheck::ok, parsed->text(), parsed->text_without_userinfo()};
}

host::Status accept_address(const CheckedPanelAddress& address, const AddressRefusals& refusals) {
  switch (address.check) {
    case PanelAddressCheck::ok:
      return {};
    case PanelAddressCheck::no_panel_address:
      return host::fail(std::string(refusals.no_panel_address));
    case PanelAddressCheck::bad_address:
      return host::fail(std::string(refusals.bad_address));
    case PanelAddressCheck::foreign_host:
      break;
  }
  return host::fail(std::string(refusals.foreign_host));
}

host::Status apply_window_op(const host::Window& window, std::string_view op,
                             std::optional<double> width, std::optional<double> height) {
  if (op == "size") {
    // Leave full screen and maximised first, or the new size would not show.
    (void)host::set_window_fullscreen(window, false);
    (void)host::unmaximize_window(window);
    auto size = window_ctl_size(width, height);
    if (auto sized = host::set_window_size(window, size.width, size.height); !sized) return sized;
    (void)host::center_window(window);
    return {};
  }
  if (op == "close") return host::close_window(window);
  if (op == "front") {
    (void)host::show_window(window);
    return host::focus_window(window);
  }
  if (op == "framed") return host::set_window_decorations(window, true);
  if (op == "frameless") return host::set_window_decorations(window, false);
  if (op == "maximize") return host::maximize_window(window);
  if (op == "fullscreen") return host::set_window_fullscreen(window, true);
  return host::fail("pelko_window_ctl: unknown op");
}

commands::Answer pelko_window_ctl(const host::Invoke& call) {
  auto window = host::calling_window(call);
  if (!window) return host::fail(window.error());
  auto op = host::read_command_arg<std::string>(call, "op");
  if (!op) return host::fail(op.error());
  auto width = host::read_command_arg<std::optional<double>>(call, "width");
  if (!width) return host::fail(width.error());
  auto height = host::read_command_arg<std::optional<double>>(call, "height");
  if (!height) return host::fail(height.error());

  auto done = apply_window_op(*window, *op, *width, *height);
  if (!done) return host::fail(done.error());
  return Json(nullptr);
}

commands::Answer pelko_open_window(const host::Invoke& call) {
  if (call.app == nullptr) return host::fail("pelko_open_window: no application");
  host::App& app = *call.app;
  auto url = host::read_command_arg<std::string>(call, "url");
  if (!url) return host::fail(url.error());
  auto width = host::read_command_arg<std::optional<double>>(call, "width");
  if (!width) return host::fail(width.error());
  auto height = host::read_command_arg<std::optional<double>>(call, "height");
  if (!height) return host::fail(height.error());
  auto label = host::read_command_arg<std::optional<std::string>>(call, "label");
  if (!label) return host::fail(label.error());
  auto title = host::read_command_arg<std::optional<std::string>>(call, "title");
  if (!title) return host::fail(title.error());

  // Always the built-in panel's host, never a command-line address.
  auto address = check_panel_host_address(*url, commands::DEFAULT_PANEL_URL);
  auto accepted = accept_address(address, {"pelko_open_window: no panel address", "pelko_open_window: bad address",
                                           "pelko_open_window: foreign host refused"});
  if (!accepted) return host::fail(accepted.error());

  std::string window_label = extra_window_label(*label);
  if (auto open = host::find_window(app, window_label)) {
    (void)host::show_window(*open);
    (void)host::focus_window(*open);
    return Json(nullptr);
  }

  host::WindowDesc desc = host::new_window_builder(window_label, address.url);
  desc.app_page.clear();
  desc.title = title->value_or(default_window_title());
  auto size = open_window_size(*width, *height);
  desc.width = size.width;
  desc.height = size.height;
  desc.min_width.reset();
  desc.min_height.reset();
  desc.visible = true;
  desc.resizable = true;
  desc.decorated = true;
  desc.centred = false;
  desc.focus = true;
  host::add_init_script(desc, extra_window_init_script());

  auto built = host::build_window(app, std::move(desc));
  if (!built) return host::fail(built.error());
  (void)host::focus_window(*built);
  return Json(nullptr);
}

}  // namespace lumora::windows
