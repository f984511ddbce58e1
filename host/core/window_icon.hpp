// The window icon: the application icon's artwork at 32 x 32, compiled in so that it needs no image
// file. packaging/icons/render.mjs renders it into window_icon_pixels.inc from the same SVG as the
// launcher's icons.
#pragma once

#include <array>
#include <cstdint>

namespace vocanto {

inline constexpr int kWindowIconSize = 32;

// Straight (not premultiplied) RGBA, row by row from the top: 4,096 bytes.
std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> window_icon_rgba();

}  // namespace vocanto
