#include "feature/focus/platform/media_meter.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

namespace sorvane::focus {
namespace {

using namespace std::chrono_literals;

// A measurer the test answers by hand: it waits for the test's verdicts.
class ScriptedMeasurer final : public MediaMeasurer {
 public:
  MediaVerdicts measure(const MediaRequest& request) override {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    cv_.notify_all();
    cv_.wait(lock, [&] { return closed_ || !answers_.empty(); });
    if (answers_.empty()) return {};
    MediaVerdicts v = answers_.front();
    answers_.pop_front();
    return v;
  }
  // Lets a measurement still waiting end, so the meter can stop.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  // The meter holds the answer for the next call.
  void delivered() {
    std::lock_guard lock(mutex_);
    ++delivered_;
    cv_.notify_all();
  }
  // Waits for the next request, answers it and waits until the answer
  // waits in the meter.
  MediaRequest answer(MediaVerdicts v) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return requests_.size() > taken_; });
    answers_.push_back(v);
    cv_.notify_all();
    cv_.wait(lock, [&] { return delivered_ > taken_; });
    return requests_[taken_++];
  }
  std::size_t requests() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<MediaRequest> requests_;
  std::deque<MediaVerdicts> answers_;
  std::size_t taken_ = 0;
  std::size_t delivered_ = 0;
  bool closed_ = false;
};

class MediaMeterTest : public ::testing::Test {
 protected:
  MediaMeterTest() {
    auto m = std::make_unique<ScriptedMeasurer>();
    measurer = m.get();
    meter = std::make_unique<MediaMeter>(clock, std::move(m), [this] { measurer->delivered(); });
  }
  ~MediaMeterTest() override {
    measurer->close();
    meter.reset();
  }
  async::ManualClock clock;
  ScriptedMeasurer* measurer;
  std::unique_ptr<MediaMeter> meter;
  const MediaTarget editor{"/usr/bin/editor", 42};
};

TEST_F(MediaMeterTest, OneRequestAtATimeAndAtMostOneASecond) {
  EXPECT_EQ(meter->media_activity(editor, false, false), MediaActivity{});
  EXPECT_EQ(measurer->requests(), 0u);
  const auto asked_at = clock.now();
  EXPECT_EQ(meter->media_activity(editor, true, false), MediaActivity{});
  const MediaRequest first = measurer->answer({MediaVerdict::yes, MediaVerdict::unknown});
  EXPECT_EQ(first.requested_at, asked_at);
  EXPECT_TRUE(first.check_playback);
  for (int i = 0; i < 9; ++i) {
    clock.advance(50ms);
    meter->media_activity(editor, true, false);
  }
  // The answer was taken; within the second since the request nothing new.
  EXPECT_EQ(meter->media_activity(editor, true, false).playback, asked_at);
  EXPECT_EQ(measurer->requests(), 1u);
  clock.advance(600ms);
  meter->media_activity(editor, true, false);
  measurer->answer({MediaVerdict::unknown, MediaVerdict::unknown});
  EXPECT_EQ(measurer->requests(), 2u);
}

TEST_F(MediaMeterTest, ANewTargetDiscardsTheOldOnesAnswer) {
  meter->media_activity(editor, true, true);
  const MediaTarget other{"/usr/bin/other", 7};
  EXPECT_EQ(meter->media_activity(other, true, true), MediaActivity{});
  measurer->answer({MediaVerdict::yes, MediaVerdict::yes});  // about the editor
  clock.advance(1s);
  meter->media_activity(other, true, true);
  EXPECT_EQ(meter->media_activity(other, true, true), MediaActivity{});
  // A flag change is a new target too; and a reset forgets everything.
  const MediaRequest next = measurer->answer({MediaVerdict::no, MediaVerdict::yes});
  EXPECT_EQ(next.target, other);
  meter->media_activity(other, true, true);
  EXPECT_TRUE(meter->media_activity(other, true, true).capture);
  EXPECT_EQ(meter->media_activity(other, true, false), MediaActivity{});
  meter->reset_media_meter();
  EXPECT_EQ(meter->media_activity(std::nullopt, true, true), MediaActivity{});
}

TEST(MediaTargets, WhichProcessesCountForTheTarget) {
  const ProcessTable table = process_table_of({{10, 1, "chrome.exe"},
                                               {11, 10, "chrome.exe"},
                                               {20, 1, "CHROME.EXE"},
                                               {30, 10, "helper"},
                                               {31, 30, "helper"},
                                               {32, 31, "helper"},
                                               {33, 32, "helper"},
                                               {34, 33, "helper"},
                                               {40, 41, "loop"},
                                               {41, 40, "loop"}});
  EXPECT_TRUE(process_belongs_to_target(10, 10, "x", table));
  EXPECT_FALSE(process_belongs_to_target(0, 10, "x", table));
  EXPECT_TRUE(process_belongs_to_target(20, 10, "C:\\Program Files\\chrome.exe", table));  // same browser
  EXPECT_FALSE(process_belongs_to_target(20, 10, "/usr/bin/editor", table));
  EXPECT_TRUE(process_belongs_to_target(33, 10, "/usr/bin/editor", table));   // great-great-grandchild
  EXPECT_FALSE(process_belongs_to_target(34, 10, "/usr/bin/editor", table));  // five generations
  EXPECT_FALSE(process_belongs_to_target(40, 99, "/usr/bin/editor", table));  // a cycle ends the walk
  EXPECT_FALSE(process_belongs_to_target(99, 10, "/usr/bin/editor", table));  // not listed
}

TEST(MediaTargets, TheLinuxMeasurementCannotTell) {
  auto m = unknown_media_measurer();
  const MediaVerdicts v = m->measure({});
  EXPECT_EQ(v.playback, MediaVerdict::unknown);
  EXPECT_EQ(v.capture, MediaVerdict::unknown);
}

}  // namespace
}  // namespace sorvane::focus
