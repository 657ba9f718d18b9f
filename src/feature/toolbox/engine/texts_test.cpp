#include "feature/toolbox/engine/texts.hpp"

#include <gtest/gtest.h>

namespace sorvane::toolbox {
namespace {

TEST(ToolboxTexts, FocusBodies) {
  EXPECT_EQ(pomodoro_focus_body(1, std::nullopt, "Deep work", 25),
            "Your 25-minute focus session “Deep work” is complete. Take a break.");
  EXPECT_EQ(pomodoro_focus_body(0, std::nullopt, "写作", 50), "「写作」50 分钟专注已结束，休息一下吧！");
  EXPECT_EQ(pomodoro_focus_body(2, std::nullopt, "作業", 30), "「作業」の30分の集中が終わりました。休憩しましょう。");
  EXPECT_EQ(pomodoro_focus_body(0, "阅读时光", "x", 25), "阅读时间到，休息一下眼睛吧");
  EXPECT_EQ(pomodoro_focus_body(0, "阅读时光 ", "x", 25), "「x」25 分钟专注已结束，休息一下吧！");
  EXPECT_EQ(preset_break_message("视频剪辑"), "剪辑告一段落，让眼睛休息一下吧");
  EXPECT_FALSE(preset_break_message("Reading"));
}

TEST(ToolboxTexts, ReminderBodiesAndTitles) {
  EXPECT_EQ(reminder_alert_body(FiredPreset{"喝水提醒"}, 0), "该喝水啦，保持水分充足");
  EXPECT_EQ(reminder_alert_body(FiredCustom{"Stretch", "Stand up now"}, 1), "Stand up now");
  EXPECT_EQ(reminder_alert_body(FiredCustom{"Stretch", " \u3000"}, 1), "It’s time for “Stretch”!");
  EXPECT_EQ(reminder_alert_body(FiredPlain{}, 0), "「定时提醒」时间到了！");
  EXPECT_EQ(reminder_alert_body(FiredPlain{}, 2), "「リマインダー」の時間です！");
  EXPECT_EQ(alert_title(AlertKind::pomodoro_focus, 1), "Focus session complete");
  EXPECT_EQ(alert_title(AlertKind::pomodoro_break, 0), "休息结束");
  EXPECT_EQ(pomodoro_break_body(1, true), "Your long break is over. Ready for a new cycle?");
  EXPECT_EQ(reminder_preset_message("正念时刻"), "闭上眼睛，感受当下");
}

}  // namespace
}  // namespace sorvane::toolbox
