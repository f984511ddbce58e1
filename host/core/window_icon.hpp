// The window icon: a 32 x 32 image, drawn in code so that it needs no image file.
#pragma once

#include <array>
#include <cstdint>

namespace vocanto {

inline constexpr int kWindowIconSize = 32;

// Straight (not premultiplied) RGBA, row by row from the top: 4,096 bytes.
std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> window_icon_rgba();

}  // namespace vocanto
