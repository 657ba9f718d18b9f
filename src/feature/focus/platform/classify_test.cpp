#include "feature/focus/platform/classify.hpp"

#include <gtest/gtest.h>

namespace sorvane::focus {
namespace {

TEST(InputClassifier, Keys) {
  InputClassifier c;
  EXPECT_TRUE(c.classify_key(0x1E, false, 1000));
  EXPECT_FALSE(c.classify_key(0x1E, false, 1500));  // auto-repeat
  EXPECT_FALSE(c.classify_key(0x1E, false, 2600));  // 1100 ms after the last repeat
  EXPECT_TRUE(c.classify_key(0x1E, false, 3701));   // a gap of 1101 ms
  EXPECT_FALSE(c.classify_key(0x1E, true, 3800));   // key up is noise
  EXPECT_TRUE(c.classify_key(0x1E, false, 3900));   // pressed again
  EXPECT_TRUE(c.classify_key(0x11E, false, 3900));  // another key (E0 prefix)
}

TEST(InputClassifier, MouseCursorAndRelativeMotion) {
  InputClassifier c;
  auto at = [](std::int32_t x, std::int32_t y) { return MouseEvent{.cursor = Point{x, y}}; };
  EXPECT_FALSE(c.classify_mouse(at(0, 0), 0));
  EXPECT_FALSE(c.classify_mouse(at(31, 0), 100));
  EXPECT_TRUE(c.classify_mouse(at(32, 0), 200));
  // Slow drift: 20 px per 1.5 s never counts; an old baseline is only reset.
  InputClassifier slow;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(slow.classify_mouse(at(20 * i, 0), static_cast<std::uint32_t>(1500 * i)));

  InputClassifier rel;
  auto move = [](std::int32_t dx) { return MouseEvent{.moved = true, .dx = dx}; };
  EXPECT_FALSE(rel.classify_mouse(move(40), 0));
  EXPECT_FALSE(rel.classify_mouse(move(23), 500));  // 63 within a second
  EXPECT_TRUE(rel.classify_mouse(move(1), 900));    // 64
  EXPECT_FALSE(rel.classify_mouse(move(60), 1000));
  EXPECT_FALSE(rel.classify_mouse(move(10), 2001));  // the window restarted without reaching it

  InputClassifier wheel;
  EXPECT_TRUE(wheel.classify_mouse(MouseEvent{.any_flags = true}, 5));

  // While a button is held (a drag begun less than 120 s ago) 2 px suffice.
  InputClassifier drag;
  EXPECT_TRUE(drag.classify_mouse(MouseEvent{.cursor = Point{0, 0}, .any_flags = true, .pressed = 1}, 0));
  EXPECT_TRUE(drag.classify_mouse(at(2, 0), 100));
  EXPECT_FALSE(drag.classify_mouse(at(3, 0), 200));
  EXPECT_TRUE(drag.classify_mouse(MouseEvent{.any_flags = true, .released = 1}, 300));
  EXPECT_FALSE(drag.classify_mouse(at(6, 0), 400));
}

TEST(InputClassifier, ControllersAndPens) {
  InputClassifier c;
  auto stick = [](float v) { return Observation{.values = {{0, v}}, .device = 1}; };
  EXPECT_FALSE(c.classify_observation(stick(0.55f), 0));    // becomes the rest value
  EXPECT_FALSE(c.classify_observation(stick(0.55f), 100));  // first reading
  EXPECT_TRUE(c.classify_observation(stick(0.05f), 200));   // pushed by 0.5 within a second
  // Held 0.25 or more from rest: activity for 120 s, then the new rest.
  EXPECT_TRUE(c.classify_observation(stick(0.05f), 60'000));
  EXPECT_TRUE(c.classify_observation(stick(0.05f), 120'000));
  EXPECT_FALSE(c.classify_observation(stick(0.05f), 120'300));
  EXPECT_FALSE(c.classify_observation(stick(0.1f), 121'000));

  // A change of pressed usages is activity, even without movement.
  Observation pen{.pressed = {0x000D0042}, .device = 9, .report_id = 2};
  EXPECT_TRUE(c.classify_observation(pen, 5));
  EXPECT_FALSE(c.classify_observation(pen, 6));
  pen.pressed = {0x000D0042, 0x000D0042};
  EXPECT_FALSE(c.classify_observation(pen, 7));  // duplicates are one usage
  pen.pressed.clear();
  EXPECT_TRUE(c.classify_observation(pen, 8));

  // A forgotten device starts again from fresh rest values.
  c.forget_device(1);
  EXPECT_FALSE(c.classify_observation(stick(0.05f), 130'000));
  EXPECT_FALSE(c.classify_observation(stick(0.05f), 130'100));
}

}  // namespace
}  // namespace sorvane::focus
