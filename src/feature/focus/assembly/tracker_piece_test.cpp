#include "feature/focus/assembly/tracker_piece.hpp"

#include <gtest/gtest.h>

#include "kernel/async/clock.hpp"

namespace sorvane::focus_assembly {
namespace {

// Sign-in puts up each session's display for the pages: a later sign-in's
// replaces it, and it is gone with the parts of its session.
TEST(TrackerAssembly, ShowsTheSignedInSessionsDisplayWhileItsPartsLive) {
  auto clock = std::make_shared<async::ManualClock>();
  auto tracker = std::make_shared<TrackerAssembly>([](std::string_view) { return std::nullopt; }, clock, std::nullopt);
  const ids::Uuid first_user = ids::new_uuid_v4(), second_user = ids::new_uuid_v4();
  const auto shown_for = [&](const ids::Uuid& user) {
    auto display = tracker->displays().current();
    return display && display->current_state(user, false).has_value();
  };
  EXPECT_FALSE(tracker->displays().current());

  auto first = tracker->new_tick_state(first_user, clock->wall_now(), 0, 0, {});
  EXPECT_TRUE(shown_for(first_user));
  auto second = tracker->new_tick_state(second_user, clock->wall_now(), 0, 0, {});
  EXPECT_FALSE(shown_for(first_user));
  EXPECT_TRUE(shown_for(second_user));
  first.reset();
  EXPECT_TRUE(shown_for(second_user));
  second.reset();
  EXPECT_FALSE(tracker->displays().current());
}

}  // namespace
}  // namespace sorvane::focus_assembly
