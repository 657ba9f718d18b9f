#include "feature/toolbox/engine/snapshot.hpp"

#include <gtest/gtest.h>

#include "feature/toolbox/engine/clock.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "feature/toolbox/engine/reminder_group.hpp"

namespace sorvane::toolbox {
namespace {

const std::int64_t kSaturday = day_start_ms_utc8({2024, 3, 16}) + 3600'000;

TEST(TimerSnapshot, JsonFormAtOneInstant) {
  TimerConfig config;
  config.selected_tag_id = "5f0e3c1a-2b4d-4c6e-8f10-123456789abc";
  config.selected_reminder_ref = PresetReminder{"喝水提醒"};
  config.recurrence = 2;
  config.other_reminders.push_back(ReminderTimerConfig{CustomReminder{"c1"}, 30, 3, 0b1000001});
  EngineCore core = engine_core_from_config(config);
  ASSERT_TRUE(start_pomodoro(core, kSaturday - 1));
  ASSERT_TRUE(skip_to_next_phase(core, kSaturday - 1) == false);  // into the short break
  ASSERT_TRUE(start_reminder(core.reminders, std::nullopt, kSaturday));

  EXPECT_EQ(serialize_toolbox_timer_snapshot(toolbox_timer_snapshot(core, kSaturday)),
            R"({"pomodoro":{"phase":"short_break","is_running":true,"is_paused":false,"remaining_seconds":300,)"
            R"("total_seconds":300,"completed_in_cycle":1,"duration_minutes":25,"label":"专注时刻","preset_name":null,)"
            R"("tag_id":"5f0e3c1a-2b4d-4c6e-8f10-123456789abc","short_break_minutes":5,"long_break_minutes":15},)"
            R"("reminder":{"is_running":true,"is_paused":false,"remaining_seconds":1200,"interval_minutes":20,)"
            R"("name":"喝水提醒","fired_count":0},)"
            R"("reminders":[{"reminder_ref":{"kind":"preset","name":"喝水提醒"},"recurrence":2,"weekday_flags":0,)"
            R"("fires_today":false,"is_running":true,"is_paused":false,"remaining_seconds":1200,"interval_minutes":20,)"
            R"("name":"喝水提醒","fired_count":0},)"
            R"({"reminder_ref":{"kind":"custom","id":"c1"},"recurrence":3,"weekday_flags":65,"fires_today":true,)"
            R"("is_running":false,"is_paused":false,"remaining_seconds":1800,"interval_minutes":30,"name":"定时提醒",)"
            R"("fired_count":0}]})");
}

TEST(TimerSnapshot, RemainingIsClampedToThePhase) {
  EngineCore core;
  core.pomodoro.is_running = true;
  core.pomodoro.is_paused = true;
  core.pomodoro.remaining_seconds = 99'999;
  EXPECT_EQ(toolbox_timer_snapshot(core, 0).pomodoro.remaining_seconds, 1500);
  core.pomodoro.remaining_seconds = -1;
  EXPECT_EQ(toolbox_timer_snapshot(core, 0).pomodoro.remaining_seconds, 0);
  EXPECT_FALSE(any_timer_running(core));
  core.reminders.others.push_back(ReminderSlot{});
  core.reminders.others.back().runtime.is_running = true;
  EXPECT_TRUE(any_timer_running(core));
}

}  // namespace
}  // namespace sorvane::toolbox
