// Results of host calls: a value or a short failure text. Exceptions never
// cross the GTK main loop; host calls answer with these instead.
#pragma once

#include <expected>
#include <string>

namespace lumora::host {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace lumora::host
