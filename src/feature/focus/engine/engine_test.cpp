#include "feature/focus/engine/engine.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "kernel/logging/testing.hpp"
#include "platform/focus/fake_platform.hpp"

namespace sorvane::focus {
namespace {

using namespace std::chrono_literals;
using platform::focus::FakeFocusPlatform;

// Time passes only when the engine waits: each wait moves the manual clock
// to its deadline, then lets the test change the desktop.
class ManualPacer final : public EnginePacer {
 public:
  ManualPacer(async::ManualClock& clock, std::shared_ptr<const StopSignal> stop) : clock_(clock), stop_(stop) {}
  std::function<void()> on_wait;
  int pauses = 0;
  bool wait_until(async::Clock::Instant deadline) override {
    if (stop_->stopped()) return true;
    if (deadline > clock_.now()) clock_.advance(deadline - clock_.now());
    if (on_wait) on_wait();
    return stop_->stopped();
  }
  void pause(std::chrono::milliseconds d) override {
    ++pauses;
    clock_.advance(d);
    if (on_wait) on_wait();
  }

 private:
  async::ManualClock& clock_;
  std::shared_ptr<const StopSignal> stop_;
};

class ScriptedMedia final : public MediaProbe {
 public:
  int throw_next = 0;
  int resets = 0;
  int calls = 0;
  int calls_at_last_reset = -1;
  std::vector<std::optional<MediaTarget>> targets;
  MediaActivity media_activity(const std::optional<MediaTarget>& target, bool, bool) override {
    ++calls;
    targets.push_back(target);
    if (throw_next > 0) {
      --throw_next;
      throw std::runtime_error("measurement exploded");
    }
    return {};
  }
  void reset_media_meter() override {
    ++resets;
    calls_at_last_reset = calls;
  }
};

class RecordingDisplay final : public DisplayFeed {
 public:
  std::vector<std::string> marks;
  std::vector<int> adopted_hours;
  int updates = 0;
  bool throw_updates = false;
  void opened(const OpenedSegment&) override {}
  void adopt_day(const DaySeedValue& seed) override { adopted_hours.push_back(seed.day_start_hour); }
  void commit_day_tally(FileTime) override {}
  void update(const TimeAccountant&, FileTime) override {
    ++updates;
    if (throw_updates) throw std::runtime_error("display exploded");
  }
  void unverified(std::string_view kind) override { marks.emplace_back(kind); }
};

struct Rig {
  async::ManualClock clock;
  FakeFocusPlatform desktop;
  ScriptedMedia media;
  RecordingDisplay display;
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::shared_ptr<DaySeed> seed = std::make_shared<DaySeed>();
  ManualPacer pacer{clock, stop};
  async::Channel<SegmentMessage> channel;
  std::unique_ptr<TrackerEngine> engine;

  explicit Rig(std::size_t capacity = 64, std::optional<NameClient> names = std::nullopt)
      : channel(async::Channel<SegmentMessage>::create(capacity)) {
    desktop.set_idle(0);
    EngineParts parts;
    parts.platform = &desktop;
    parts.clock = &clock;
    parts.media = &media;
    parts.policy = std::make_shared<TrackingPolicySlot>(std::make_shared<TrackingPolicy>());
    parts.segments = channel.sender;
    parts.display = &display;
    parts.pacer = &pacer;
    parts.stop = stop;
    parts.day_seed = seed;
    parts.names = std::move(names);
    engine = std::make_unique<TrackerEngine>(std::move(parts), EngineConfig{});
  }
  // Seconds since the rig started.
  double elapsed() const { return std::chrono::duration<double>(clock.now() - async::ManualClock::default_start).count(); }
  std::vector<SegmentMessage> drain() {
    std::vector<SegmentMessage> out;
    while (auto m = channel.receiver.try_receive()) out.push_back(std::move(*m));
    return out;
  }
};

std::int64_t ms_from_start(FileTime t) {
  const FileTime start = kUnixEpochFileTime + 1'700'000'000ULL * 10'000'000ULL;
  return (static_cast<std::int64_t>(t) - static_cast<std::int64_t>(start)) / 10'000;
}

TEST(TrackerEngine, RunsUntilStoppedAndFlushesTheLastSegment) {
  Rig rig;
  rig.desktop.set_foreground(1, 100, "draft.txt - Editor", "/usr/bin/editor");
  rig.pacer.on_wait = [&] {
    double t = rig.elapsed();
    if (t >= 6 && t < 12) rig.desktop.set_foreground(2, 200, "notes", "/usr/bin/notes");
    if (t >= 12) rig.desktop.set_foreground(1, 100, "draft.txt - Editor", "/usr/bin/editor");
    if (t >= 16) rig.stop->stop();
  };
  rig.engine->run();
  auto sent = rig.drain();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::tuple<platform::focus::Pid, std::int64_t, std::int64_t, CloseReason>> got;
  for (const auto& m : sent)
    got.emplace_back(m.segment.process_id, ms_from_start(m.segment.started_at),
                     ms_from_start(m.segment.ended_at), m.segment.reason);
  EXPECT_EQ(got, (decltype(got){{100, 0, 6000, CloseReason::switched},
                                {200, 6000, 12'000, CloseReason::switched},
                                {100, 12'000, 15'500, CloseReason::flushed}}));
  EXPECT_EQ(rig.display.marks, std::vector<std::string>{"tracker_stopped"});
  EXPECT_GE(rig.media.resets, 2);  // at the start and at the stop
}

TEST(TrackerEngine, AFailingStepFlushesRestartsAccountingAndReportsAtMostOnceAMinute) {
  logging::LogCapture capture;
  Rig rig;
  rig.desktop.set_foreground(1, 100, "a", "/usr/bin/a");
  auto step_for = [&](std::chrono::milliseconds d) {
    for (auto end = rig.clock.now() + d; rig.clock.now() < end;) {
      rig.engine->step_once();
      rig.clock.advance(500ms);
    }
  };
  step_for(3s);
  rig.media.throw_next = 1;
  rig.engine->step_once();
  auto flushed = rig.drain();
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0].segment.reason, CloseReason::flushed);
  EXPECT_EQ(rig.display.marks, std::vector<std::string>{"step_failed"});
  rig.clock.advance(500ms);
  step_for(2s);
  ASSERT_TRUE(rig.engine->accountant().open_segment());
  EXPECT_EQ(rig.engine->accountant().open_segment()->sequence, 1u);

  rig.media.throw_next = 1;  // 3 s after the first: held back
  rig.engine->step_once();
  rig.clock.advance(61s);
  rig.media.throw_next = 1;
  rig.engine->step_once();
  int logged = 0;
  bool carried_repeat = false;
  for (const auto& line : capture.lines()) {
    if (line.find("tracker_step_panic") == std::string::npos) continue;
    ++logged;
    carried_repeat = carried_repeat || line.find("\"repeats\":1") != std::string::npos;
  }
  EXPECT_EQ(logged, 2);
  EXPECT_TRUE(carried_repeat);
}

TEST(TrackerEngine, AFailingDisplayKeepsTheSegments) {
  logging::LogCapture capture;
  Rig rig;
  rig.display.throw_updates = true;
  rig.desktop.set_foreground(1, 100, "a", "/usr/bin/a");
  for (int i = 0; i < 4; ++i) {
    if (i == 2) rig.desktop.set_foreground(2, 200, "b", "/usr/bin/b");
    rig.engine->step_once();
    rig.clock.advance(500ms);
  }
  EXPECT_EQ(rig.drain().size(), 1u);
  EXPECT_TRUE(capture.contains("tracker_display_panic"));
  EXPECT_FALSE(capture.contains("tracker_step_panic"));
}

TEST(TrackerEngine, ASleepResetsTheMediaMeterBeforeTheAccountantSeesTheSample) {
  Rig rig;
  rig.desktop.set_foreground(1, 100, "a", "/usr/bin/a");
  rig.engine->step_once();
  rig.clock.advance(500ms);
  rig.engine->step_once();
  const int resets = rig.media.resets;
  rig.clock.advance(6s);
  rig.engine->step_once();
  EXPECT_EQ(rig.media.resets, resets + 1);
  EXPECT_EQ(rig.media.calls_at_last_reset, rig.media.calls - 1);  // reset, then measured
  auto sent = rig.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].segment.reason, CloseReason::gap);
}

TEST(TrackerEngine, AFullChannelWarnsEveryThirtySecondsAndGivesUpTenSecondsAfterAStop) {
  struct Case {
    const char* name;
    bool stop_first;
    int waiting_warnings;
    bool abandoned;
    bool delivered;
  };
  const Case cases[] = {
      {"full for 65 s, then the writer takes it", false, 2, false, true},
      {"a stop while full gives up after 10 s", true, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::LogCapture capture;
    Rig rig(1);
    ASSERT_TRUE(rig.channel.sender.try_send(SegmentMessage{}));
    const auto start = rig.clock.now();
    if (c.stop_first) rig.stop->stop();
    rig.pacer.on_wait = [&] {
      if (!c.stop_first && rig.clock.now() - start >= 65s) (void)rig.channel.receiver.try_receive();
    };
    ClosedSegment closed;
    closed.sequence = 9;
    rig.engine->hand_off_segments(SegmentEvents{SegmentEvent{closed}});
    int waiting = 0;
    for (const auto& line : capture.lines()) waiting += line.find("focus_handoff_waiting") != std::string::npos;
    EXPECT_EQ(waiting, c.waiting_warnings);
    EXPECT_EQ(capture.contains("focus_handoff_abandoned"), c.abandoned);
    auto left = rig.drain();
    EXPECT_EQ(!left.empty() && left.back().segment.sequence == 9, c.delivered);
    if (c.stop_first) EXPECT_GE(rig.clock.now() - start, 10s);
  }
}

TEST(TrackerEngine, DaySeedsAreAdoptedOnceEachUntilThePublisherIsGone) {
  Rig rig;
  rig.engine->step_once();
  rig.seed->publish(DaySeedValue{{2026, 12, 18}, 480, 30, {{"editor-alpha", 60'000}}});
  rig.engine->step_once();
  rig.engine->step_once();
  rig.seed->publish(DaySeedValue{{2026, 12, 19}, 480, 4, {}});
  rig.engine->step_once();
  rig.seed->publish(DaySeedValue{{2026, 12, 20}, 480, 5, {}});
  rig.seed->close();
  rig.engine->step_once();
  EXPECT_EQ(rig.display.adopted_hours, (std::vector<int>{23, 4}));
}

TEST(TrackerEngine, SoundIsMeasuredOnlyWhenItCanChangeTheOutcome) {
  platform::focus::FakeFocusPlatform names_desktop;
  names_desktop.set_process(100, "/usr/bin/player", "player");
  async::ManualClock names_clock;
  auto answered = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto answers = std::make_shared<int>(0);
  NameConfig config;
  config.on_answer = [answered, answers] {
    {
      std::lock_guard lock(answered->first);
      ++*answers;
    }
    answered->second.notify_all();
  };
  auto resolver = NameResolver::create(names_desktop.process_queries(), names_clock, config);
  ASSERT_TRUE(resolver);
  NameClient client = (*resolver)->new_client();
  Rig rig(64, client);
  rig.desktop.set_foreground(1, 100, "song", "/usr/bin/player");
  rig.engine->step_once();  // asks for the name
  // Wait, answer by answer, until the name's workers are done with it.
  for (int seen = 0; client.lookup(100).kind != NameLookup::Kind::resolved;) {
    std::unique_lock lock(answered->first);
    ASSERT_TRUE(answered->second.wait_for(lock, 60s, [&] { return *answers > seen; }));
    seen = *answers;
  }
  struct Case {
    std::uint32_t idle_ms;
    bool target;
  };
  // The threshold is 30 s: sound matters from 20 s without input on.
  const Case cases[] = {{9'000, false}, {10'000, true}, {25'000, true}};
  for (const auto& c : cases) {
    rig.desktop.set_idle(c.idle_ms);
    rig.clock.advance(500ms);
    rig.engine->step_once();
    ASSERT_FALSE(rig.media.targets.empty());
    EXPECT_EQ(rig.media.targets.back().has_value(), c.target) << c.idle_ms;
    if (c.target) EXPECT_EQ(rig.media.targets.back()->path, "/usr/bin/player");
  }
}

TEST(TrackerEngine, AClosedChannelDropsTheRestSilently) {
  logging::LogCapture capture;
  Rig rig;
  rig.channel.receiver.close();
  rig.engine->hand_off_segments(SegmentEvents{SegmentEvent{ClosedSegment{}}, SegmentEvent{ClosedSegment{}}});
  EXPECT_EQ(rig.pacer.pauses, 0);
  EXPECT_FALSE(capture.contains("focus_handoff"));
}

}  // namespace
}  // namespace sorvane::focus
