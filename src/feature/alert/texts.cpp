#include "feature/alert/texts.hpp"

#include <array>

namespace sorvane::alert {
namespace {

using ui_language::Localized;

constexpr Localized kPomodoro{"番茄钟", "Pomodoro", "ポモドーロ"};
constexpr Localized kReminder{"提醒", "Reminder", "リマインダー"};
constexpr Localized kCalendar{"日程", "Schedule", "スケジュール"};
constexpr Localized kTest{"Sorvane", "Sorvane", "Sorvane"};
constexpr Localized kAchievement{"成就", "Achievement", "実績"};

constexpr Localized kDismiss{"知道了", "Dismiss", "閉じる"};
constexpr Localized kSnooze{"5 分钟后提醒", "Remind me in 5 min", "5 分後に再通知"};
constexpr Localized kStartFocus{"开始专注", "Start focus", "集中を開始"};
constexpr Localized kOpen{"打开", "Open", "開く"};
constexpr Localized kClose{"关闭", "Close", "閉じる"};

constexpr std::array<AlertAction, 1> kDismissOnly{AlertAction::dismiss};
constexpr std::array<AlertAction, 2> kBreakButtons{AlertAction::start_focus, AlertAction::dismiss};
constexpr std::array<AlertAction, 2> kCalendarButtons{AlertAction::snooze, AlertAction::dismiss};

}  // namespace

std::string_view source_label(AlertKind kind, UiLanguage language) {
  switch (kind) {
    case AlertKind::pomodoro_focus:
    case AlertKind::pomodoro_break:
      return pick(kPomodoro, language);
    case AlertKind::reminder:
      return pick(kReminder, language);
    case AlertKind::calendar:
      return pick(kCalendar, language);
    case AlertKind::test:
      return pick(kTest, language);
    case AlertKind::achievement:
      break;
  }
  return pick(kAchievement, language);
}

std::string_view action_label(AlertAction action, UiLanguage language) {
  switch (action) {
    case AlertAction::dismiss:
      return pick(kDismiss, language);
    case AlertAction::snooze:
      return pick(kSnooze, language);
    case AlertAction::start_focus:
      return pick(kStartFocus, language);
    case AlertAction::open:
      break;
  }
  return pick(kOpen, language);
}

std::string_view close_label(UiLanguage language) { return pick(kClose, language); }

std::span<const AlertAction> kind_buttons(AlertKind kind) {
  switch (kind) {
    case AlertKind::pomodoro_break:
      return kBreakButtons;
    case AlertKind::calendar:
      return kCalendarButtons;
    case AlertKind::achievement:
      return {};
    case AlertKind::pomodoro_focus:
    case AlertKind::reminder:
    case AlertKind::test:
      break;
  }
  return kDismissOnly;
}

std::string_view test_alert_title(UiLanguage language) {
  return pick({"提醒效果预览", "Alert preview", "通知のプレビュー"}, language);
}

std::string_view test_alert_body(UiLanguage language) {
  return pick({"到点时会这样提醒你。", "This is how Sorvane alerts you.", "時間になるとこのように通知します。"},
              language);
}

std::string_view sound_dialog_title(UiLanguage language) {
  return pick({"选择提醒声音", "Choose alert sound", "通知音を選択"}, language);
}

std::string_view sound_dialog_filter(UiLanguage language) { return pick({"音频", "Audio", "オーディオ"}, language); }

std::string_view damaged_data_notice(UiLanguage language) {
  return pick({"本机数据文件已损坏，已改用新文件，原文件已保留。",
               "The local data file was damaged. Sorvane started a new one and kept the original.",
               "この端末のデータファイルが破損していたため、新しいファイルに切り替えました。元のファイルは保存してあります。"},
              language);
}

}  // namespace sorvane::alert
