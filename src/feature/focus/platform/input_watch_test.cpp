#include "feature/focus/platform/input_watch.hpp"

#include <gtest/gtest.h>

namespace sorvane::focus {
namespace {

class Reader : public ::testing::Test {
 protected:
  Reader() {
    shared->set_listening(true);
    shared->mark(1000);  // the watch saw the input that was last before the start
  }
  std::shared_ptr<InputWatchShared> shared = std::make_shared<InputWatchShared>();
  InputTimeReader reader{shared};
};

TEST_F(Reader, PassesTheSystemTimeThroughWhenNoWatchListens) {
  shared->set_listening(false);
  EXPECT_EQ(reader.effective_input_time(true, 5000, 6000), 5000u);
  EXPECT_EQ(reader.effective_input_time(false, 5000, 6000), std::nullopt);
  shared->set_listening(true);
  shared->set_elevated_foreground(true);
  EXPECT_EQ(reader.effective_input_time(true, 7000, 7100), 7000u);
}

TEST_F(Reader, MarkedInputIsNoiseUnmarkedInputCounts) {
  EXPECT_EQ(reader.effective_input_time(true, 1000, 1000), 1000u);
  // The watch saw input two buckets away: the previous effective time stays.
  shared->mark(2800);
  EXPECT_EQ(reader.effective_input_time(true, 3000, 3000), 1000u);
  // Unmarked input is pending for 249 ms, then accepted and counted.
  EXPECT_EQ(reader.effective_input_time(true, 5000, 5100), 1000u);
  EXPECT_EQ(reader.effective_input_time(true, 5000, 5249), 1000u);
  EXPECT_EQ(reader.effective_input_time(true, 5000, 5250), 5000u);
  EXPECT_EQ(shared->take_unaccounted(), 1u);
  // Classified activity moves the time; it never passes the system's.
  shared->note_activity(5600);
  EXPECT_EQ(reader.effective_input_time(true, 5700, 5700), 5600u);
  shared->note_activity(9000);
  EXPECT_EQ(reader.effective_input_time(true, 5700, 9100), 5700u);
}

TEST_F(Reader, InputWhileControllersRestWaitsForTheirWaking) {
  EXPECT_EQ(reader.effective_input_time(true, 1000, 1000), 1000u);
  shared->controllers_rest(2000);
  EXPECT_EQ(reader.effective_input_time(true, 3000, 3300), 1000u);  // deferred
  shared->controllers_wake(4000);
  shared->note_controller_event(4500);  // a controller answers within a second
  EXPECT_EQ(reader.effective_input_time(true, 3000, 4600), 1000u);
  EXPECT_EQ(reader.effective_input_time(true, 3000, 6000), 1000u);  // dropped for good
  EXPECT_EQ(shared->take_unaccounted(), 0u);

  shared->controllers_rest(7000);
  EXPECT_EQ(reader.effective_input_time(true, 8000, 8300), 1000u);
  shared->controllers_wake(9000);
  EXPECT_EQ(reader.effective_input_time(true, 8000, 9500), 1000u);  // not yet a second
  EXPECT_EQ(reader.effective_input_time(true, 8000, 10'000), 8000u);
  EXPECT_EQ(shared->take_unaccounted(), 1u);
}

TEST(InputWatchShared, FirstControllerEventAfterWakingWins) {
  InputWatchShared s;
  EXPECT_FALSE(s.first_controller_event());
  s.note_controller_event(10);
  s.note_controller_event(20);
  EXPECT_EQ(s.first_controller_event(), 10u);
  s.controllers_wake(30);
  EXPECT_FALSE(s.first_controller_event());
  EXPECT_TRUE(tick_after(5, 0xFFFFFFF0u));  // wrapping order
}

}  // namespace
}  // namespace sorvane::focus
