#include "feature/focus/engine/display.hpp"
#include "feature/focus/model/time_texts.hpp"

#include <gtest/gtest.h>

namespace sorvane::focus {
namespace {

using namespace std::chrono_literals;

FileTime file_time_now(async::Clock& clock) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return static_cast<FileTime>(static_cast<std::int64_t>(kUnixEpochFileTime) +
                               std::chrono::duration_cast<Ticks>(clock.wall_now().time_since_epoch()).count());
}

struct Rig {
  async::ManualClock clock;
  ids::Uuid user = ids::new_uuid_v4();
  FocusDisplay display{user, ids::new_uuid_v4(), 480, 3, clock};
  FocusDisplayState state() { return *display.current_state(user, false); }
};

TEST(FocusDisplay, ReadersGetAVerdictInsteadOfStaleData) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> act;
    std::optional<std::string> reason;
    bool shows_app;
  };
  const Case cases[] = {
      {"before the first step", [](Rig&) {}, "no_sample", false},
      {"just after a focusing write",
       [](Rig& r) {
         r.display.publish(FocusStatus::focusing, "editor-alpha", "Editor", 5000, file_time_now(r.clock), false);
         r.clock.advance(300ms);
       },
       std::nullopt, true},
      {"2.5 s after the last write",
       [](Rig& r) {
         r.display.publish(FocusStatus::focusing, "editor-alpha", "Editor", 5000, file_time_now(r.clock), false);
         r.clock.advance(2500ms);
       },
       "sample_stale", false},
      {"a clock rollback mark",
       [](Rig& r) { r.display.mark_unverified(UnverifiedKind::clock_rollback, file_time_now(r.clock)); },
       "clock_rollback", false},
      {"the writer gone",
       [](Rig& r) {
         r.display.publish(FocusStatus::focusing, "editor-alpha", "Editor", 5000, file_time_now(r.clock), false);
         r.display.close_writer();
       },
       "tracker_stopped", false},
      {"a write of yesterday's business day",
       [](Rig& r) {
         // Business days start at 04:00 local (UTC+8): 19:59:59 UTC is the day's last second.
         const auto midnight = std::chrono::floor<std::chrono::days>(r.clock.wall_now());
         r.clock.set_wall_time(midnight + 19h + 59min + 59s + 500ms);
         r.display.set_day_start_hour(4);
         r.display.publish(FocusStatus::focusing, "editor-alpha", "Editor", 5000, file_time_now(r.clock), false);
         r.clock.set_wall_time(midnight + 20h + 100ms);
       },
       "day_changed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.act(rig);
    auto s = rig.state();
    EXPECT_EQ(s.unverified_reason, c.reason);
    EXPECT_EQ(s.tracking_active, !c.reason);
    EXPECT_EQ(s.display_name == "Editor", c.shows_app);
    if (c.reason) {
      EXPECT_EQ(s.status, std::nullopt);
      EXPECT_EQ(s.valid_for_ms, 0u);
    } else {
      EXPECT_EQ(s.status, "focusing");
      EXPECT_EQ(s.valid_for_ms, 1700u);
      EXPECT_EQ(s.elapsed_ms, 5000u);
    }
  }
  Rig rig;
  EXPECT_FALSE(rig.display.current_state(ids::new_uuid_v4(), false));
  EXPECT_FALSE(rig.display.current_state(rig.user, true));
  const std::string text = json::encode(rig.state());
  EXPECT_NE(text.find(R"("status":null,"app_id":"","display_name":"","elapsed_ms":0,"sampled_at_ms":null,)"
                      R"("last_sample_age_ms":null,"tracking_active":false,"unverified_reason":"no_sample","held":false,)"
                      R"("valid_for_ms":0})"),
            std::string::npos)
      << text;
}

TEST(FocusDisplay, RevisionsCountVisibleChangesAndSignalsComeAtMostOnceASecond) {
  Rig rig;
  auto signals = async::Channel<DisplaySignal>::create(16);
  rig.display.attach_signal(signals.sender);
  auto step = [&](const char* bundle) {
    rig.display.publish(FocusStatus::focusing, bundle, bundle, 0, file_time_now(rig.clock), false);
    rig.clock.advance(500ms);
  };
  step("a");
  const auto first = rig.state();
  step("a");
  step("a");
  const auto later = rig.state();
  EXPECT_EQ(later.sequence, first.sequence + 2);
  EXPECT_EQ(later.revision, first.revision);
  step("b");
  EXPECT_EQ(rig.state().revision, first.revision + 1);
  // a (change), a (0.5 s: held back), a (1 s: sent), b (change).
  int sent = 0;
  while (signals.receiver.try_receive()) ++sent;
  EXPECT_EQ(sent, 3);
}

TEST(FocusDisplay, TheTallyCountsTodayPerApplication) {
  const FileTime t0 = kUnixEpochFileTime + 1'700'000'000ULL * 10'000'000ULL;
  const FileTime s = 10'000'000;
  DayTally tally(480, 4);
  EXPECT_EQ(tally.running("a", t0, t0 + 5 * s), 5000u);
  tally.commit(t0 + 6 * s);
  EXPECT_EQ(tally.elapsed_today("a", t0 + 100 * s), 6000u);
  EXPECT_EQ(tally.running("a", t0 + 10 * s, t0 + 12 * s), 8000u);
  EXPECT_EQ(tally.elapsed_today("b", t0 + 12 * s), 0u);
  // A seeded tally starts from the day's totals.
  DayTally seeded(DaySeedValue{business_date_at(t0, 480, 4), 480, 4, {{"a", 60'000}}});
  EXPECT_EQ(seeded.running("a", t0, t0 + 5 * s), 65'000u);
  // The next business day starts from nothing.
  EXPECT_EQ(tally.elapsed_today("a", t0 + 86'400 * s), 0u);
}

}  // namespace
}  // namespace sorvane::focus
