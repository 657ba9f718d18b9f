#include "feature/toolbox/engine/reminder_group.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "feature/toolbox/engine/clock.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"

namespace sorvane::toolbox {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// 2024-03-15 00:00 UTC+8, a Friday.
const std::int64_t kFriday = day_start_ms_utc8({2024, 3, 15});
const std::int64_t kSaturday = kFriday + kDayMs;
const std::int64_t kMonday = kFriday + 3 * kDayMs;

const ReminderRef kWater = PresetReminder{"喝水提醒"};
const ReminderRef kMine = CustomReminder{"0190f3a2-7b1c-7def-8a00-1234567890ab"};

ReminderSlot running(std::optional<ReminderRef> ref, std::int64_t end, std::uint8_t recurrence = 0, std::uint8_t flags = 0) {
  ReminderSlot s{std::move(ref), std::nullopt, {}};
  s.runtime.interval_minutes = 20;
  s.runtime.recurrence = recurrence;
  s.runtime.weekday_flags = flags;
  s.runtime.is_running = true;
  s.runtime.end_at_ms = end;
  return s;
}

TEST(ReminderGroup, RemainingTimeRule) {
  EXPECT_EQ(remaining_seconds_rule(true, false, 10'000, 0, 1200, 9'999), 1);
  EXPECT_EQ(remaining_seconds_rule(true, false, 10'000, 0, 1200, 10'000), 0);
  EXPECT_EQ(remaining_seconds_rule(true, false, kMax, 0, 1200, -kMax), 1200);
  EXPECT_EQ(remaining_seconds_rule(true, true, 0, 5000, 1200, 0), 1200);
  EXPECT_EQ(remaining_seconds_rule(false, false, 0, -7, 1200, 0), 0);
}

TEST(ReminderGroup, WeekdayRule) {
  struct Case {
    std::uint8_t recurrence, flags, weekday;
    bool fires;
  };
  const Case cases[] = {{0, 0, 6, true},   {1, 0, 0, true},     {2, 0, 6, false},   {2, 0, 0, false},
                        {2, 0, 1, true},   {2, 0, 5, true},     {3, 0, 3, false},   {3, 127, 0, true},
                        {3, 127, 6, true}, {3, 0b10, 1, true},  {3, 0b10, 2, false}, {9, 0, 6, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(fires_on(c.recurrence, c.flags, c.weekday), c.fires) << int(c.recurrence) << " " << int(c.weekday);
  }
}

TEST(ReminderGroup, ATickFiresDueTimersOnceAndReArmsFromNow) {
  ReminderGroup g;
  g.selected = running(kWater, kFriday + 1000);
  g.others.push_back(running(kMine, kFriday + 500));
  g.others.back().details = ReminderDetails{"Stretch", "Up!"};
  g.others.push_back(running(std::nullopt, kFriday + 10'000'000));
  ReminderSlot paused = running(std::nullopt, kFriday);
  paused.runtime.is_paused = true;
  g.others.push_back(paused);

  EXPECT_TRUE(tick_reminder_timers(g, kFriday + 999, 5).size() == 1);  // only the custom one was due
  // A sleep of many intervals: one firing, the next deadline one interval after the tick.
  const std::int64_t woke = kFriday + 5 * 3'600'000;
  auto fired = tick_reminder_timers(g, woke, 5);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(std::get<FiredPreset>(fired[0]).name, "喝水提醒");
  EXPECT_EQ(std::get<FiredCustom>(fired[1]).message, "Up!");
  EXPECT_TRUE(std::holds_alternative<FiredPlain>(fired[2]));
  EXPECT_EQ(g.selected.runtime.end_at_ms, woke + 1'200'000);
  EXPECT_EQ(g.selected.runtime.fired_count, 1u);
  EXPECT_EQ(g.others[0].runtime.fired_count, 2u);
  EXPECT_TRUE(tick_reminder_timers(g, woke + 1000, 5).empty());
}

TEST(ReminderGroup, WeekdaysThatDoNotAnnounceReArmSilently) {
  ReminderGroup g;
  g.selected = running(kWater, kSaturday, /*recurrence=*/2);
  EXPECT_TRUE(tick_reminder_timers(g, kSaturday, weekday_utc8(kSaturday)).empty());
  EXPECT_EQ(g.selected.runtime.fired_count, 0u);
  EXPECT_EQ(g.selected.runtime.end_at_ms, kSaturday + 1'200'000);
  g.selected.runtime.end_at_ms = kMonday;
  EXPECT_EQ(tick_reminder_timers(g, kMonday, weekday_utc8(kMonday)).size(), 1u);

  g.selected = running(kWater, kFriday, 3, 0);
  EXPECT_TRUE(tick_reminder_timers(g, kFriday, 5).empty()) << "recurrence 3 with no day never announces";
  g.selected.runtime.end_at_ms = kMax;
  EXPECT_TRUE(tick_reminder_timers(g, kMax - 1, 5).empty());
  EXPECT_EQ(tick_reminder_timers(g, kMax, 5).size(), 0u);
  EXPECT_EQ(g.selected.runtime.end_at_ms, kMax) << "re-arming near the limit saturates";
}

TEST(ReminderGroup, SelectingParksAndReselectingRestores) {
  ReminderGroup g;
  g.selected = running(std::nullopt, kFriday + 600'000);
  g.selected.runtime.fired_count = 3;

  ASSERT_TRUE(apply_reminder_config(g, kWater, std::nullopt, std::nullopt));
  EXPECT_EQ(g.selected.ref, kWater);
  EXPECT_FALSE(g.selected.runtime.is_running) << "a preset never used starts stopped";
  EXPECT_EQ(g.selected.runtime.interval_minutes, 20u);
  EXPECT_EQ(g.selected.runtime.recurrence, 1);
  ASSERT_EQ(g.others.size(), 1u);
  EXPECT_TRUE(g.others[0].runtime.is_running) << "the parked timer keeps running";

  ASSERT_TRUE(start_reminder(g, std::nullopt, kFriday));
  ASSERT_TRUE(apply_reminder_config(g, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(g.selected.runtime.fired_count, 3u);
  EXPECT_EQ(g.selected.runtime.end_at_ms, kFriday + 600'000);
  ASSERT_EQ(g.others.size(), 1u);
  EXPECT_EQ(g.others[0].ref, kWater);

  // Recurrence of a running timer may change; its interval may not.
  EXPECT_TRUE(apply_reminder_config(g, std::nullopt, std::nullopt, ReminderTimerSettings{20, 3, 0b1010}));
  EXPECT_EQ(g.selected.runtime.recurrence, 3);
  const ReminderGroup before = g;
  // Selecting the parked running preset with another interval is refused too.
  EXPECT_FALSE(apply_reminder_config(g, kWater, ReminderDetails{"n", "m"}, ReminderTimerSettings{30, 0, 0}));
  EXPECT_FALSE(apply_reminder_config(g, std::nullopt, std::nullopt, ReminderTimerSettings{30, 0, 0}));
  EXPECT_EQ(g, before);
  ASSERT_TRUE(reset_reminder(g, std::nullopt));
  ASSERT_TRUE(apply_reminder_config(g, std::nullopt, std::nullopt, ReminderTimerSettings{30, 0, 0}));
  EXPECT_EQ(g.selected.runtime.remaining_seconds, 1800);
}

TEST(ReminderGroup, RemovingACustomReminder) {
  ReminderGroup g;
  g.selected = running(kMine, kFriday);
  g.selected.details = ReminderDetails{"n", "m"};
  g.others.push_back(running(kWater, kFriday + 5));
  EXPECT_TRUE(remove_custom_reminder(g, std::get<CustomReminder>(kMine).id));
  EXPECT_FALSE(g.selected.ref);
  EXPECT_FALSE(g.selected.details);
  EXPECT_FALSE(g.selected.runtime.is_running) << "without a parked plain timer the selected one stops";
  EXPECT_EQ(g.others.size(), 1u);

  g.selected = running(kMine, kFriday);
  g.others.push_back(running(std::nullopt, kFriday + 77));
  g.others.back().runtime.fired_count = 9;
  EXPECT_TRUE(remove_custom_reminder(g, std::get<CustomReminder>(kMine).id));
  EXPECT_EQ(g.selected.runtime.end_at_ms, kFriday + 77) << "the parked plain timer comes back with its runtime";
  EXPECT_EQ(g.selected.runtime.fired_count, 9u);
  EXPECT_EQ(g.others.size(), 1u);
  EXPECT_FALSE(remove_custom_reminder(g, "other"));
}

TEST(ReminderGroup, TextsAndDisplayNames) {
  ReminderGroup g;
  g.selected = running(kMine, kFriday);
  EXPECT_EQ(reminder_display_name(g.selected), "定时提醒");
  set_custom_reminder_details(g, std::get<CustomReminder>(kMine).id, ReminderDetails{"Stretch", "Up"});
  EXPECT_EQ(reminder_display_name(g.selected), "Stretch");
  set_custom_reminder_details(g, "nobody", ReminderDetails{"x", "y"});
  EXPECT_EQ(g.selected.details->name, "Stretch");
}

TEST(ReminderGroup, CommandMatrixAndTargets) {
  ReminderGroup g;
  g.selected.ref = kMine;
  const ReminderTarget any;
  const ReminderTarget none = std::optional<ReminderRef>();
  const ReminderTarget other_case = std::optional<ReminderRef>(CustomReminder{"0190F3A2-7B1C-7DEF-8A00-1234567890AB"});

  EXPECT_FALSE(start_reminder(g, none, kFriday)) << "{} while a reminder is selected";
  EXPECT_FALSE(start_reminder(g, other_case, kFriday)) << "ids are compared byte for byte";
  EXPECT_FALSE(reset_reminder(g, none));
  EXPECT_FALSE(pause_reminder(g, any, kFriday));
  EXPECT_FALSE(resume_reminder(g, any, kFriday));
  ASSERT_TRUE(start_reminder(g, std::optional<ReminderRef>(kMine), kFriday));
  EXPECT_EQ(g.selected.runtime.end_at_ms, kFriday + 1'200'000);
  EXPECT_FALSE(start_reminder(g, any, kFriday));
  EXPECT_FALSE(resume_reminder(g, any, kFriday));
  ASSERT_TRUE(pause_reminder(g, any, kFriday + 1'200'000 - 1));
  EXPECT_EQ(g.selected.runtime.remaining_seconds, 1);
  EXPECT_FALSE(start_reminder(g, any, kFriday)) << "only resume continues a paused timer";
  EXPECT_FALSE(pause_reminder(g, any, kFriday));
  ASSERT_TRUE(resume_reminder(g, any, kFriday + 5000));
  EXPECT_EQ(g.selected.runtime.end_at_ms, kFriday + 6000);
  // A clock set back: at most the interval.
  ASSERT_TRUE(pause_reminder(g, any, kFriday - 10'000'000));
  EXPECT_EQ(g.selected.runtime.remaining_seconds, 1200);
  g.selected.runtime.fired_count = 4;
  ASSERT_TRUE(reset_reminder(g, any));
  EXPECT_EQ(g.selected.runtime.fired_count, 0u);
  ASSERT_TRUE(reset_reminder(g, any)) << "reset works from stopped";
  g.selected.runtime.remaining_seconds = kMax / 10;
  ASSERT_TRUE(start_reminder(g, any, kFriday));
  EXPECT_EQ(g.selected.runtime.end_at_ms, kMax);

  ReminderGroup plain;
  EXPECT_TRUE(start_reminder(plain, any, kFriday));
  plain = ReminderGroup{};
  EXPECT_TRUE(start_reminder(plain, none, kFriday));
}

TEST(ReminderGroup, RestoreKeepsNearDeadlinesAndSkipsMissedOnes) {
  EngineCore core;
  core.reminders.selected.ref = kWater;
  core.reminders.others.push_back(ReminderSlot{std::nullopt, std::nullopt, {}});
  core.reminders.others.push_back(ReminderSlot{kMine, std::nullopt, {}});
  core.reminders.others.back().runtime.interval_minutes = 30;
  TimerRuntime stored;
  stored.reminders = {
      PersistedReminder{kWater, 20, false, kFriday - 50 * 60'000, 7, 2},  // missed: next whole interval after now
      PersistedReminder{std::nullopt, 20, true, kFriday, 99'999, 5},     // paused: remainder clamped
      PersistedReminder{kMine, 20, false, kFriday + 1000, 1200, 1},     // another interval now: not restored
  };
  core.restored_runtime = stored;
  ASSERT_TRUE(apply_restored_runtime(core, kFriday));
  EXPECT_FALSE(apply_restored_runtime(core, kFriday)) << "applied once";
  const ReminderRuntime& water = core.reminders.selected.runtime;
  EXPECT_TRUE(water.is_running);
  EXPECT_EQ(water.end_at_ms, kFriday + 10 * 60'000);
  EXPECT_EQ(water.fired_count, 2u);
  EXPECT_EQ(water.remaining_seconds, 1200);
  EXPECT_TRUE(core.reminders.others[0].runtime.is_paused);
  EXPECT_EQ(core.reminders.others[0].runtime.remaining_seconds, 1200);
  EXPECT_FALSE(core.reminders.others[1].runtime.is_running);

  // A far deadline comes back to one interval from now.
  core.reminders.selected.runtime = ReminderRuntime{};
  stored.reminders = {PersistedReminder{kWater, 20, false, kFriday + 5'000'000, 0, 0}};
  core.restored_runtime = stored;
  apply_restored_runtime(core, kFriday);
  EXPECT_EQ(core.reminders.selected.runtime.end_at_ms, kFriday + 1'200'000);
}

}  // namespace
}  // namespace sorvane::toolbox
