#include "feature/toolbox/engine/types.hpp"

#include <gtest/gtest.h>

namespace sorvane::toolbox {
namespace {

TEST(TimerConfigJson, WritesTheStoredFormAndReadsItBack) {
  TimerConfig c;
  EXPECT_EQ(serialize_timer_config(c),
            R"({"duration_minutes":25,"session_label":"专注时刻","selected_preset":null,"interval_minutes":20,)"
            R"("recurrence":0,"weekday_flags":0,"selected_reminder_ref":null})");
  c.selected_preset = "阅读时光";
  c.selected_tag_id = "t";
  c.short_break_minutes = 6;
  c.long_break_minutes = 0;
  c.selected_reminder_ref = CustomReminder{"r1"};
  c.other_reminders = {ReminderTimerConfig{std::nullopt, 45, 3, 127}};
  const std::string text = serialize_timer_config(c);
  EXPECT_EQ(text,
            R"({"duration_minutes":25,"session_label":"专注时刻","selected_preset":"阅读时光","selected_tag_id":"t",)"
            R"("short_break_minutes":6,"long_break_minutes":0,"interval_minutes":20,"recurrence":0,"weekday_flags":0,)"
            R"("selected_reminder_ref":{"kind":"custom","id":"r1"},)"
            R"("other_reminders":[{"reminder_ref":null,"interval_minutes":45,"recurrence":3,"weekday_flags":127}]})");
  EXPECT_EQ(json::decode<TimerConfig>(text), c);
}

TEST(TimerConfigJson, MissingKeysTakeTheDefaults) {
  EXPECT_EQ(json::decode<TimerConfig>("{}"), TimerConfig{});
  auto partial = json::decode<TimerConfig>(
      R"({"duration_minutes":50,"session_label":"x","selected_preset":null,"selected_reminder_ref":null,"extra":[1]})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->interval_minutes, 20u);
  EXPECT_EQ(partial->short_break_minutes, 5u);
  EXPECT_EQ(partial->long_break_minutes, 15u);
  for (std::string_view bad : {"[", "null", R"({"duration_minutes":"25"})", R"({"duration_minutes":1,"duration_minutes":2})",
                               R"({} x)", R"({"selected_reminder_ref":{"kind":"Preset","name":"a"}})"}) {
    EXPECT_FALSE(json::decode<TimerConfig>(bad)) << bad;
  }
  EXPECT_EQ(default_timer_config_for_language(1).session_label, "Focus session");
  EXPECT_EQ(default_timer_config_for_language(2).session_label, "集中セッション");
}

TEST(TimerRuntimeJson, EmptyRecordAndOmittedKeys) {
  EXPECT_EQ(serialize_persisted_runtime(TimerRuntime{}), "{}");
  auto read = json::decode<TimerRuntime>(R"({"pomodoro":null,"reminders":[{"reminder_ref":null,"interval_minutes":20,)"
                                         R"("is_paused":false,"end_at_ms":5,"remaining_seconds":1200,"fired_count":1}]})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->pomodoro);
  ASSERT_EQ(read->reminders.size(), 1u);
  PersistedPomodoro p;
  p.phase = "focus";
  p.pauses = {{1, 2}, {3, 4}};
  p.paused_at_ms = 9;
  const std::string text = json::encode(p);
  EXPECT_NE(text.find(R"("pauses":[[1,2],[3,4]],"paused_at_ms":9)"), std::string::npos) << text;
  EXPECT_EQ(json::decode<PersistedPomodoro>(text), p);
  EXPECT_FALSE(json::decode<TimerRuntime>("not json"));
}

}  // namespace
}  // namespace sorvane::toolbox
