#include "feature/toolbox/window/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::toolbox::window_geometry {
namespace {

using I32 = std::numeric_limits<std::int32_t>;

std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v <= static_cast<double>(I32::min())) return I32::min();
  if (v >= static_cast<double>(I32::max())) return I32::max();
  return static_cast<std::int32_t>(v);
}

// At most 90% of the available length, never below 1.
std::uint32_t fit(double logical, double scale, std::uint32_t available) {
  const auto wanted = static_cast<std::int64_t>(to_physical(logical, scale));
  const auto cap = static_cast<std::int64_t>(std::floor(0.9 * available));
  return static_cast<std::uint32_t>(std::max<std::int64_t>(1, std::min(wanted, cap)));
}

std::int32_t centred(std::int32_t origin, std::uint32_t available, std::uint32_t length) {
  const std::int64_t spare = std::max<std::int64_t>(0, static_cast<std::int64_t>(available) - length);
  return saturate(static_cast<double>(origin + spare / 2));
}

}  // namespace

std::int32_t to_physical(double logical, double scale) { return saturate(logical * scale); }

double clamp_zoom(double zoom) {
  if (std::isnan(zoom)) return 1.0;
  return std::clamp(zoom, kZoomMin, kZoomMax);
}

double zoom_of_width(std::uint32_t inner_width, double scale) {
  return clamp_zoom(static_cast<double>(inner_width) / scale / kCompactWidth);
}

Placement place_on(const platform::PhysicalRect& work_area, double scale, double width, double height) {
  Placement p;
  p.size = {fit(width, scale, work_area.width), fit(height, scale, work_area.height)};
  const platform::PhysicalSize minimum{fit(kNormalMinWidth, scale, work_area.width),
                                       fit(kNormalMinHeight, scale, work_area.height)};
  if (static_cast<std::int64_t>(minimum.width) < to_physical(kNormalMinWidth, scale) ||
      static_cast<std::int64_t>(minimum.height) < to_physical(kNormalMinHeight, scale)) {
    p.minimum = minimum;
  }
  p.position = {centred(work_area.x, work_area.width, p.size.width),
                centred(work_area.y, work_area.height, p.size.height)};
  return p;
}

EdgeRect keep_compact_shape(ResizeEdge edge, EdgeRect r, double scale) {
  const double factor = std::isnan(scale) ? 1.0 : std::max(scale, 1.0);
  const double base_w = kCompactWidth * factor;
  const double base_h = kCompactHeight * factor;
  const bool by_height = edge == ResizeEdge::top || edge == ResizeEdge::bottom;
  const double current = by_height ? static_cast<double>(static_cast<std::int64_t>(r.bottom) - r.top)
                                   : static_cast<double>(static_cast<std::int64_t>(r.right) - r.left);
  const double ratio = std::clamp(current / (by_height ? base_h : base_w), kZoomMin, kZoomMax);
  const std::int64_t w = saturate(base_w * ratio);
  const std::int64_t h = saturate(base_h * ratio);
  if (edge == ResizeEdge::left || edge == ResizeEdge::top_left || edge == ResizeEdge::bottom_left) {
    r.left = saturate(static_cast<double>(r.right - w));
  } else {
    r.right = saturate(static_cast<double>(r.left + w));
  }
  if (edge == ResizeEdge::top || edge == ResizeEdge::top_left || edge == ResizeEdge::top_right) {
    r.top = saturate(static_cast<double>(r.bottom - h));
  } else {
    r.bottom = saturate(static_cast<double>(r.top + h));
  }
  return r;
}

platform::PhysicalPosition clamp_into(const platform::PhysicalRect& area, platform::PhysicalPosition p,
                                      platform::PhysicalSize size) {
  const std::int64_t ax = area.x;
  const std::int64_t ay = area.y;
  const std::int64_t x = std::max(ax, std::min<std::int64_t>(p.x, std::max(ax, ax + area.width - size.width)));
  const std::int64_t y = std::max(ay, std::min<std::int64_t>(p.y, std::max(ay, ay + area.height - size.height)));
  return {saturate(static_cast<double>(x)), saturate(static_cast<double>(y))};
}

}  // namespace sorvane::toolbox::window_geometry
