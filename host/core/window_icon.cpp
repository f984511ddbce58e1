/*
 * The pixel bytes are pasted in as the array's initialisers at compile time.
 */
#include "window_icon.hpp"

namespace vocanto {

std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> window_icon_rgba() {
  return {
#include "window_icon_pixels.inc"
  };
}

}  // namespace vocanto
