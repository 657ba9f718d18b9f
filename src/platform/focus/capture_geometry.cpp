#include <algorithm>
#include <cstdlib>

#include "platform/focus/types.hpp"

namespace sorvane::platform::focus {

std::optional<ScreenshotError> capture_geometry(Rect window, std::optional<Size> hint, std::optional<Rect> frame,
                                                CaptureGeometry& out) {
  const std::int64_t L = window.left, T = window.top, R = window.right, B = window.bottom;
  if (R <= L || B <= T) return ScreenshotError::skipped(std::string(skip_text::empty_window));
  const std::int64_t W = R - L, H = B - T;
  std::int64_t PW = W, PH = H;
  if (hint && hint->width >= 1 && hint->height >= 1) {
    const std::int64_t bw = hint->width, bh = hint->height;
    const bool scale = 5 * W >= bw && 5 * bw >= W && 5 * H >= bh && 5 * bh >= H;
    const bool shape = std::llabs(H * bw - W * bh) <= bw + bh + W + H;
    const bool differs = 20 * std::llabs(bw - W) >= W || 20 * std::llabs(bh - H) >= H;
    if (scale && shape && differs) {
      PW = bw;
      PH = bh;
    }
  }
  if (std::max(PW, PH) > 7680 || std::min(PW, PH) > 4320) {
    return ScreenshotError::skipped(std::string(skip_text::too_large));
  }
  std::int64_t cl = L, ct = T, cr = R, cb = B;
  if (frame) {
    const std::int64_t fl = std::max<std::int64_t>(L, frame->left), ft = std::max<std::int64_t>(T, frame->top);
    const std::int64_t fr = std::min<std::int64_t>(R, frame->right), fb = std::min<std::int64_t>(B, frame->bottom);
    if (fr > fl && fb > ft) {
      cl = fl;
      ct = ft;
      cr = fr;
      cb = fb;
    }
  }
  const std::int64_t x0 = ((cl - L) * PW + W / 2) / W, x1 = ((cr - L) * PW + W / 2) / W;
  const std::int64_t y0 = ((ct - T) * PH + H / 2) / H, y1 = ((cb - T) * PH + H / 2) / H;
  out.pixel_width = static_cast<std::uint32_t>(PW);
  out.pixel_height = static_cast<std::uint32_t>(PH);
  if (x1 > x0 && y1 > y0) {
    out.x = static_cast<std::uint32_t>(x0);
    out.y = static_cast<std::uint32_t>(y0);
    out.width = static_cast<std::uint32_t>(x1 - x0);
    out.height = static_cast<std::uint32_t>(y1 - y0);
  } else {
    out.x = out.y = 0;
    out.width = out.pixel_width;
    out.height = out.pixel_height;
  }
  return std::nullopt;
}

std::optional<CapturedImage> crop_bgrx(const std::uint8_t* data, std::size_t size, const CaptureGeometry& g) {
  const unsigned __int128 needed = static_cast<unsigned __int128>(g.pixel_width) * 4 * g.pixel_height;
  if (needed > UINT64_MAX) return std::nullopt;
  std::uint32_t x_end, y_end;
  if (__builtin_add_overflow(g.x, g.width, &x_end) || __builtin_add_overflow(g.y, g.height, &y_end)) {
    return std::nullopt;
  }
  if (y_end > g.pixel_height || x_end > g.pixel_width || size < needed || g.width == 0 || g.height == 0) {
    return std::nullopt;
  }
  CapturedImage out{g.width, g.height, std::vector<std::uint8_t>(static_cast<std::size_t>(g.width) * g.height * 4)};
  std::uint8_t* dst = out.rgba.data();
  for (std::uint32_t r = 0; r < g.height; ++r) {
    const std::uint8_t* src = data + (static_cast<std::size_t>(g.y + r) * g.pixel_width + g.x) * 4;
    for (std::uint32_t c = 0; c < g.width; ++c, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = 255;
    }
  }
  return out;
}

}  // namespace sorvane::platform::focus
