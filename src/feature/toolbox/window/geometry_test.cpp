#include "feature/toolbox/window/geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane::toolbox::window_geometry {
namespace {

using platform::PhysicalPosition;
using platform::PhysicalRect;
using platform::PhysicalSize;

TEST(ToolboxWindowGeometry, ANewWindowFitsAndIsCentredInTheWorkArea) {
  struct Case {
    const char* name;
    PhysicalRect area;
    double scale;
    Placement expected;
  };
  const Case cases[] = {
      {"laptop", {0, 0, 1366, 728}, 1.0, {{440, 640}, std::nullopt, {463, 44}}},
      {"short: the height gives way, the minimum stays", {0, 0, 1280, 600}, 1.0, {{440, 540}, std::nullopt, {420, 30}}},
      {"very short: the minimum gives way too", {0, 0, 1024, 400}, 1.0, {{440, 360}, PhysicalSize{360, 360}, {292, 20}}},
      {"scale 1.5", {0, 0, 1920, 1040}, 1.5, {{660, 936}, std::nullopt, {630, 52}}},
      {"second monitor, right of the first", {1920, -200, 2560, 1400}, 1.25, {{550, 800}, std::nullopt, {2925, 100}}},
      {"a left monitor at negative positions", {-1280, 0, 1280, 984}, 1.0, {{440, 640}, std::nullopt, {-860, 172}}},
      {"one pixel: never below 1", {5, 5, 1, 1}, 1.0, {{1, 1}, PhysicalSize{1, 1}, {5, 5}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_on(c.area, c.scale, kNormalWidth, kNormalHeight), c.expected) << c.name;
  }
  // Halves round away from zero: 661.5 × 961.5.
  EXPECT_EQ(place_on({0, 0, 4000, 4000}, 1.5, 441, 641), (Placement{{662, 962}, std::nullopt, {1669, 1519}}));
}

TEST(ToolboxWindowGeometry, TheCompactShapeKeepsItsProportionsAndLimits) {
  using E = ResizeEdge;
  struct Case {
    const char* name;
    E edge;
    EdgeRect proposed;
    double scale;
    EdgeRect expected;
  };
  const Case cases[] = {
      {"right edge, ratio 1.5", E::right, {0, 0, 312, 100}, 1.0, {0, 0, 312, 378}},
      {"the same ratio at scale 1.5", E::right, {0, 0, 468, 100}, 1.5, {0, 0, 468, 567}},
      {"bottom edge too short: 0.8 times", E::bottom, {0, 0, 900, 100}, 1.0, {0, 0, 166, 202}},
      {"top edge grows upwards, capped at 2 times", E::top, {10, -2000, 20, 600}, 1.0, {10, 96, 426, 600}},
      {"top-left corner keeps the bottom-right", E::top_left, {100, 100, 500, 600}, 1.0, {100, 115, 500, 600}},
      {"bottom-left corner keeps the top-right", E::bottom_left, {450, 50, 500, 60}, 1.0, {334, 50, 500, 252}},
      {"top-right corner keeps the bottom-left", E::top_right, {0, 0, 208, 900}, 1.0, {0, 648, 208, 900}},
      {"a scale below 1 counts as 1", E::right, {0, 0, 312, 100}, 0.5, {0, 0, 312, 378}},
      {"far out edges saturate", E::left, {std::numeric_limits<std::int32_t>::min(), 0, 0, 0}, 1.0, {-416, 0, 0, 504}},
  };
  for (const Case& c : cases) EXPECT_EQ(keep_compact_shape(c.edge, c.proposed, c.scale), c.expected) << c.name;
}

TEST(ToolboxWindowGeometry, ZoomAndClampingIntoAWorkArea) {
  EXPECT_EQ(zoom_of_width(416, 1.0), 2.0);
  EXPECT_EQ(zoom_of_width(624, 1.5), 2.0);
  EXPECT_EQ(zoom_of_width(10, 1.0), 0.8);
  EXPECT_DOUBLE_EQ(zoom_of_width(312, 1.0), 1.5);
  EXPECT_EQ(clamp_zoom(std::numeric_limits<double>::quiet_NaN()), 1.0);

  const PhysicalRect area{100, 50, 1000, 700};
  struct Case {
    PhysicalPosition at;
    PhysicalSize size;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      {{300, 300}, {208, 252}, {300, 300}},    // inside
      {{5000, 5000}, {208, 252}, {892, 498}},  // past the right and bottom
      {{-5000, -5}, {208, 252}, {100, 50}},    // past the left and top
      {{500, 500}, {2000, 900}, {100, 50}},    // larger than the area
  };
  for (const Case& c : cases) EXPECT_EQ(clamp_into(area, c.at, c.size), c.expected) << c.at.x << "," << c.at.y;
}

}  // namespace
}  // namespace sorvane::toolbox::window_geometry
