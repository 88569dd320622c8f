/*
 * Copies the 16 by 16 icon compiled into the program, four bytes per pixel, into a new WindowIcon.
 */
#include "context/app_context.h"

namespace lumora::context {
namespace {

constexpr std::uint8_t icon_pixels[] = {
#include "context/window_icon_rgba.inc"
};
static_assert(sizeof icon_pixels == 16 * 16 * 4);

}  // namespace

WindowIcon default_window_icon() {
  return WindowIcon{16, 16, {std::begin(icon_pixels), std::end(icon_pixels)}};
}

}  // namespace lumora::context
