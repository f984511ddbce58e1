#include "window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace vocanto {
namespace {

struct Point {
  double x, y;
};

double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool inside_rounded_square(Point p) {
  constexpr double kMin = 1.0, kMax = 31.0, kRadius = 7.0;
  const double cx = std::clamp(p.x, kMin + kRadius, kMax - kRadius);
  const double cy = std::clamp(p.y, kMin + kRadius, kMax - kRadius);
  return p.x >= kMin && p.x <= kMax && p.y >= kMin && p.y <= kMax && std::hypot(p.x - cx, p.y - cy) <= kRadius;
}

// A "V" drawn as two strokes with round ends meeting at the bottom.
bool inside_mark(Point p) {
  constexpr Point kLeft{9.5, 9.0}, kBottom{16.0, 23.5}, kRight{22.5, 9.0};
  constexpr double kHalfWidth = 2.4;
  return distance_to_segment(p, kLeft, kBottom) <= kHalfWidth || distance_to_segment(p, kBottom, kRight) <= kHalfWidth;
}

}  // namespace

std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> window_icon_rgba() {
  constexpr int kSamples = 4;  // per axis, for smooth edges
  std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> pixels{};
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      double square = 0, mark = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Point p{x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples};
          if (inside_rounded_square(p)) {
            square += 1;
            if (inside_mark(p)) mark += 1;
          }
        }
      }
      square /= kSamples * kSamples;
      mark /= kSamples * kSamples;
      // Teal background darkening towards the bottom, white mark.
      const double shade = y / double(kWindowIconSize - 1);
      const double background[3] = {24 - 8 * shade, 150 - 40 * shade, 124 - 30 * shade};
      const double coverage = square > 0 ? mark / square : 0;
      std::uint8_t* out = &pixels[(y * kWindowIconSize + x) * 4];
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(std::lround(background[c] * (1 - coverage) + 255 * coverage));
      out[3] = static_cast<std::uint8_t>(std::lround(255 * square));
    }
  }
  return pixels;
}

}  // namespace vocanto
