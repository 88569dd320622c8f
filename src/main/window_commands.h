// The rules of the window commands, apart from the windows they act on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/result.h"

namespace lumora::shell {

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
};
// Accepts an https address on the host of panel_url (ports, user, path, query
// and fragment are not compared).
CheckedPanelAddress check_panel_host_address(std::string_view url, std::string_view panel_url);

// One pelko_window_ctl op on a window, with its answered error if any.
host::Status apply_window_op(const host::Window& window, std::string_view op,
                             std::optional<double> width, std::optional<double> height);

}  // namespace lumora::shell
