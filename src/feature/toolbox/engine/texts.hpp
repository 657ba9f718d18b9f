#pragma once
// The toolbox's built-in texts: the pomodoro and reminder presets and the
// alert titles and bodies, in the three interface languages (0 Simplified
// Chinese, 1 English, 2 Japanese).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorvane::toolbox {

using Language = std::uint8_t;

inline constexpr std::array<std::string_view, 8> kPomodoroPresets = {
    "阅读时光", "写作专注", "刷题模式", "编程时间", "考试复习", "画画创作", "建模专注", "视频剪辑"};
inline constexpr std::array<std::string_view, 8> kReminderPresets = {
    "喝水提醒", "久坐提醒", "护眼提醒", "拉伸提醒", "深呼吸", "调整坐姿", "休息片刻", "正念时刻"};

bool is_pomodoro_preset(std::string_view name);
bool is_reminder_preset(std::string_view name);

// The Chinese break message of a pomodoro preset, or none.
std::optional<std::string_view> preset_break_message(std::string_view preset);
// The Chinese message of a reminder preset, or none.
std::optional<std::string_view> reminder_preset_message(std::string_view preset);

// "定时提醒": the name of a reminder timer without cached texts.
inline constexpr std::string_view kPlainReminderName = "定时提醒";

// What one firing of a reminder timer announces.
struct FiredPreset {
  std::string name;
};
struct FiredCustom {
  std::string name;
  std::string message;
};
struct FiredPlain {};
using FiredReminder = std::variant<FiredPreset, FiredCustom, FiredPlain>;

enum class AlertKind : std::uint8_t { pomodoro_focus = 0, pomodoro_break = 1, reminder = 2 };
std::string_view alert_kind_name(AlertKind kind);

std::string_view alert_title(AlertKind kind, Language language);
std::string pomodoro_focus_body(Language language, const std::optional<std::string>& preset, std::string_view label,
                                std::uint32_t minutes);
std::string_view pomodoro_break_body(Language language, bool long_break);
std::string reminder_alert_body(const FiredReminder& fired, Language language);

}  // namespace sorvane::toolbox
