// The window commands: pelko_window_ctl shapes the calling page's window,
// pelko_open_window opens a further panel window (or brings an open one of
// that label to the front), pelko_open_app_window starts a second shell on a
// panel address. Inline bodies, run as tasks; below them, their rules apart
// from the windows they act on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/result.h"
#include "src/commands/body.h"

namespace lumora::windows {

commands::Answer pelko_window_ctl(const host::Invoke& call);
commands::Answer pelko_open_window(const host::Invoke& call);
commands::Answer pelko_open_app_window(const host::Invoke& call);

struct WindowSize {
  double width = 0;
  double height = 0;
};

// Sizes for pelko_window_ctl "size" and for pelko_open_window: a default when
// not given, then raised to the lower bound and lowered to the upper bound.
WindowSize window_ctl_size(std::optional<double> width, std::optional<double> height);
WindowSize open_window_size(std::optional<double> width, std::optional<double> height);

// The label of a window opened by a page: ASCII letters, digits, "-" and "_"
// only, at most 48 of them, "pelko-game" when none is left.
std::string extra_window_label(const std::optional<std::string>& label);

// The title of a new window when the page gives none: the maker's name.
std::string default_window_title();

// An address that a page asks the shell to open in a window of its own.
enum class PanelAddressCheck { ok, no_panel_address, bad_address, foreign_host };
struct CheckedPanelAddress {
  PanelAddressCheck check = PanelAddressCheck::bad_address;
  std::string url;  // the normalised address when ok
  std::string url_without_userinfo;  // the same without user name and password
};
// Accepts an https address on the host of panel_url (ports, user, path, query
// and fragment are not compared).
CheckedPanelAddress check_panel_host_address(std::string_view url, std::string_view panel_url);

// What a command answers for each way an address can fail its check.
struct AddressRefusals {
  std::string_view no_panel_address;
  std::string_view bad_address;
  std::string_view foreign_host;
};
// Nothing for an accepted address, else the command's text for why not.
host::Status accept_address(const CheckedPanelAddress& address, const AddressRefusals& refusals);

// One pelko_window_ctl op on a window, with its answered error if any.
host::Status apply_window_op(const host::Window& window, std::string_view op,
                             std::optional<double> width, std::optional<double> height);

}  // namespace lumora::windows
