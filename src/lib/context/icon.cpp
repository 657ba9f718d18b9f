#include "lib/context/icon.hpp"

#include <array>

namespace sorvane::context {

namespace {

// Drawn in quarter pixels with integer arithmetic, so that the compiler
// draws it and the pixels land in the constant data of the executable.
// Each pixel takes four samples; its alpha is the share of samples that
// fall on the picture, its colour their average.
struct Colour {
  int r, g, b;
};

constexpr Colour kOutline{47, 111, 214};
constexpr Colour kPanel{207, 230, 255};
constexpr Colour kBlock{247, 168, 196};
constexpr Colour kHands{47, 111, 214};

// Inside the rectangle [x0, x1) x [y0, y1) with corners rounded by r (all in
// quarter pixels).
constexpr bool in_rounded(int x, int y, int x0, int y0, int x1, int y1, int r) {
  if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
  const int cx = x < x0 + r ? x0 + r : (x >= x1 - r ? x1 - r : x);
  const int cy = y < y0 + r ? y0 + r : (y >= y1 - r ? y1 - r : y);
  const int dx = x - cx;
  const int dy = y - cy;
  return dx * dx + dy * dy <= r * r;
}

// The tile's pastel gradient: yellow at its top left, through green, to
// pink at its bottom right.
constexpr Colour tile_colour(int x, int y) {
  constexpr Colour yellow{255, 229, 138};
  constexpr Colour green{184, 240, 176};
  constexpr Colour pink{255, 194, 220};
  const int t = (x - 64) + (y - 60);  // 0 at the top left corner, 112 at the bottom right
  auto mix = [](Colour a, Colour b, int num, int den) {
    return Colour{a.r + (b.r - a.r) * num / den, a.g + (b.g - a.g) * num / den, a.b + (b.b - a.b) * num / den};
  };
  return t < 56 ? mix(yellow, green, t < 0 ? 0 : t, 56) : mix(green, pink, (t > 112 ? 112 : t) - 56, 56);
}

// The colour of the picture at one sample, or none on the background.
constexpr bool sample(int x, int y, Colour& out) {
  // The clock: hands at three o'clock on a tile before the panel's corner.
  if (in_rounded(x, y, 64, 60, 120, 116, 12)) {
    const bool minute = x >= 89 && x < 95 && y >= 70 && y < 91;
    const bool hour = y >= 85 && y < 91 && x >= 89 && x < 108;
    out = minute || hour ? kHands : tile_colour(x, y);
    return true;
  }
  if (in_rounded(x, y, 20, 72, 52, 98, 8)) {
    out = kBlock;
    return true;
  }
  if (in_rounded(x, y, 12, 16, 108, 104, 20)) {
    out = in_rounded(x, y, 18, 22, 102, 98, 14) ? kPanel : kOutline;
    return true;
  }
  return false;
}

constexpr std::array<std::uint8_t, 4096> draw() {
  std::array<std::uint8_t, 4096> px{};
  for (int py = 0; py < 32; ++py) {
    for (int pxl = 0; pxl < 32; ++pxl) {
      int covered = 0, r = 0, g = 0, b = 0;
      for (int s = 0; s < 4; ++s) {
        Colour c{};
        if (sample(pxl * 4 + 1 + (s & 1) * 2, py * 4 + 1 + (s >> 1) * 2, c)) {
          ++covered;
          r += c.r;
          g += c.g;
          b += c.b;
        }
      }
      const std::size_t at = static_cast<std::size_t>(py * 32 + pxl) * 4;
      if (covered != 0) {
        px[at] = static_cast<std::uint8_t>(r / covered);
        px[at + 1] = static_cast<std::uint8_t>(g / covered);
        px[at + 2] = static_cast<std::uint8_t>(b / covered);
        px[at + 3] = static_cast<std::uint8_t>(covered * 255 / 4);
      } else if (py > 0) {
        // Clear pixels keep the panel's colour, so that scaling the icon
        // does not darken its edges; the top row stays all zero.
        px[at] = kPanel.r;
        px[at + 1] = kPanel.g;
        px[at + 2] = kPanel.b;
      }
    }
  }
  return px;
}

constexpr std::array<std::uint8_t, 4096> kAppIcon = draw();

}  // namespace

std::span<const std::uint8_t> app_icon_pixels() noexcept { return kAppIcon; }

}  // namespace sorvane::context
