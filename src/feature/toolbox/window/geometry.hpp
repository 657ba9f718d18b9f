#pragma once
// The toolbox window's arithmetic, apart from any window: where a new window
// goes on a monitor, the shape the compact form keeps while the user drags
// an edge, and how a position is pulled back into a work area.

#include "platform/shell/windows.hpp"

#include <cstdint>
#include <optional>

namespace sorvane::toolbox::window_geometry {

// Logical sizes of the two forms.
inline constexpr double kNormalWidth = 440;
inline constexpr double kNormalHeight = 640;
inline constexpr double kNormalMinWidth = 360;
inline constexpr double kNormalMinHeight = 440;
inline constexpr double kCompactWidth = 208;
inline constexpr double kCompactHeight = 252;
inline constexpr double kZoomMin = 0.8;
inline constexpr double kZoomMax = 2.0;

// A logical length in device pixels: halves away from zero, saturated to
// the signed 32-bit range, NaN as 0.
std::int32_t to_physical(double logical, double scale);

// Within the compact form's zoom range; a value that is not a number is 1.
double clamp_zoom(double zoom);
// The zoom a compact window of that inner width (physical) shows at `scale`.
double zoom_of_width(std::uint32_t inner_width, double scale);

// A new window of `width` × `height` logical on a monitor: at most 90% of the
// work area, centred in it. `minimum` is set only when the work area is too
// small for the normal minimum.
struct Placement {
  platform::PhysicalSize size;
  std::optional<platform::PhysicalSize> minimum;
  platform::PhysicalPosition position;
  bool operator==(const Placement&) const = default;
};
Placement place_on(const platform::PhysicalRect& work_area, double scale, double width, double height);

// The edge or corner the user drags.
enum class ResizeEdge : std::uint8_t { left = 1, right, top, top_left, top_right, bottom, bottom_left, bottom_right };

struct EdgeRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const EdgeRect&) const = default;
};

// The proposed rectangle bent to the compact shape (208:252, 0.8 to 2 times)
// at `scale` (below 1 counts as 1); the edges opposite the dragged one stay.
EdgeRect keep_compact_shape(ResizeEdge edge, EdgeRect proposed, double scale);

// The position of a window of `size` pulled into the work area; a window
// larger than the area keeps the area's top-left corner.
platform::PhysicalPosition clamp_into(const platform::PhysicalRect& area, platform::PhysicalPosition position,
                                      platform::PhysicalSize size);

}  // namespace sorvane::toolbox::window_geometry
