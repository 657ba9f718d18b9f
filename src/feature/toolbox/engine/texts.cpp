#include "feature/toolbox/engine/texts.hpp"

#include <algorithm>

#include "kernel/text/trim.hpp"

namespace sorvane::toolbox {

namespace {

using Texts = std::array<std::string_view, 3>;

struct PresetTexts {
  std::string_view name;
  Texts texts;
};

constexpr std::array<PresetTexts, 8> kPomodoroBodies = {{
    {"阅读时光", {"阅读时间到，休息一下眼睛吧", "Reading time is up. Rest your eyes for a moment.",
                  "読書の時間が終わりました。目を休めましょう。"}},
    {"写作专注", {"写作告一段落，起来活动一下", "Writing session done. Get up and move around.",
                  "執筆がひと区切りしました。体を動かしましょう。"}},
    {"刷题模式", {"这轮刷题结束，回顾一下错题吧", "Practice round done. Go over the ones you missed.",
                  "問題演習が終わりました。間違えた問題を見直しましょう。"}},
    {"编程时间", {"代码写得不错，休息一下吧", "Nice coding. Take a break.",
                  "いいコードが書けました。ひと休みしましょう。"}},
    {"考试复习", {"复习时间到，整理一下要点吧", "Review time is up. Sum up the key points.",
                  "復習の時間が終わりました。要点をまとめましょう。"}},
    {"画画创作", {"创作告一段落，活动一下手腕吧", "Drawing session done. Stretch your wrists.",
                  "創作がひと区切りしました。手首をほぐしましょう。"}},
    {"建模专注", {"建模进展不错，站起来活动一下吧", "Modeling is going well. Stand up and move around.",
                  "モデリングは順調です。立ち上がって体を動かしましょう。"}},
    {"视频剪辑", {"剪辑告一段落，让眼睛休息一下吧", "Editing session done. Give your eyes a rest.",
                  "編集がひと区切りしました。目を休めましょう。"}},
}};

constexpr std::array<PresetTexts, 8> kReminderBodies = {{
    {"喝水提醒", {"该喝水啦，保持水分充足", "Time for some water. Stay hydrated.",
                  "水を飲みましょう。こまめな水分補給を。"}},
    {"久坐提醒", {"已经坐了很久，站起来走走吧", "You have been sitting for a while. Get up and walk around.",
                  "長く座っています。立ち上がって少し歩きましょう。"}},
    {"护眼提醒", {"看看远处，让眼睛休息一下", "Look into the distance and rest your eyes.",
                  "遠くを見て、目を休めましょう。"}},
    {"拉伸提醒", {"做几个简单的拉伸动作吧", "Do a few simple stretches.", "簡単なストレッチをしましょう。"}},
    {"深呼吸", {"深呼吸三次，放松身心", "Take three deep breaths and relax.",
                "深呼吸を三回して、心と体をほぐしましょう。"}},
    {"调整坐姿", {"注意坐姿，挺直腰背", "Mind your posture and sit up straight.",
                  "姿勢に気をつけて、背筋を伸ばしましょう。"}},
    {"休息片刻", {"喝杯咖啡，休息一下吧", "Have a cup of coffee and take a break.",
                  "コーヒーでも飲んで、ひと休みしましょう。"}},
    {"正念时刻", {"闭上眼睛，感受当下", "Close your eyes and feel the present moment.",
                  "目を閉じて、今この瞬間を感じましょう。"}},
}};

const PresetTexts* find(const std::array<PresetTexts, 8>& table, std::string_view name) {
  auto it = std::ranges::find(table, name, &PresetTexts::name);
  return it == table.end() ? nullptr : &*it;
}

Language clamp(Language language) { return language < 3 ? language : 0; }

constexpr std::array<Texts, 3> kTitles = {{
    {"番茄钟完成", "Focus session complete", "集中の時間が終わりました"},
    {"休息结束", "Break complete", "休憩が終わりました"},
    {"定时提醒", "Reminder", "リマインダー"},
}};

constexpr Texts kShortBreak = {"短休息结束，准备开始下一个番茄钟！", "Your short break is over. Ready for the next session?",
                               "短い休憩が終わりました。次の集中を始めましょう。"};
constexpr Texts kLongBreak = {"长休息结束，新一轮番茄钟准备就绪！", "Your long break is over. Ready for a new cycle?",
                              "長い休憩が終わりました。新しいサイクルを始めましょう。"};
constexpr Texts kReminderNames = {"定时提醒", "Reminder", "リマインダー"};

std::string reminder_template(Language language, std::string_view name) {
  switch (language) {
    case 1:
      return "It’s time for “" + std::string(name) + "”!";
    case 2:
      return "「" + std::string(name) + "」の時間です！";
    default:
      return "「" + std::string(name) + "」时间到了！";
  }
}

}  // namespace

bool is_pomodoro_preset(std::string_view name) { return std::ranges::find(kPomodoroPresets, name) != kPomodoroPresets.end(); }
bool is_reminder_preset(std::string_view name) { return std::ranges::find(kReminderPresets, name) != kReminderPresets.end(); }

std::optional<std::string_view> preset_break_message(std::string_view preset) {
  const PresetTexts* t = find(kPomodoroBodies, preset);
  if (t == nullptr) return std::nullopt;
  return t->texts[0];
}

std::optional<std::string_view> reminder_preset_message(std::string_view preset) {
  const PresetTexts* t = find(kReminderBodies, preset);
  if (t == nullptr) return std::nullopt;
  return t->texts[0];
}

std::string_view alert_kind_name(AlertKind kind) {
  switch (kind) {
    case AlertKind::pomodoro_focus:
      return "pomodoro_focus";
    case AlertKind::pomodoro_break:
      return "pomodoro_break";
    case AlertKind::reminder:
      return "reminder";
  }
  return "reminder";
}

std::string_view alert_title(AlertKind kind, Language language) {
  return kTitles[static_cast<std::size_t>(kind)][clamp(language)];
}

std::string pomodoro_focus_body(Language language, const std::optional<std::string>& preset, std::string_view label,
                                std::uint32_t minutes) {
  language = clamp(language);
  if (preset) {
    if (const PresetTexts* t = find(kPomodoroBodies, *preset)) return std::string(t->texts[language]);
  }
  const std::string m = std::to_string(minutes);
  switch (language) {
    case 1:
      return "Your " + m + "-minute focus session “" + std::string(label) + "” is complete. Take a break.";
    case 2:
      return "「" + std::string(label) + "」の" + m + "分の集中が終わりました。休憩しましょう。";
    default:
      return "「" + std::string(label) + "」" + m + " 分钟专注已结束，休息一下吧！";
  }
}

std::string_view pomodoro_break_body(Language language, bool long_break) {
  return (long_break ? kLongBreak : kShortBreak)[clamp(language)];
}

std::string reminder_alert_body(const FiredReminder& fired, Language language) {
  language = clamp(language);
  if (const auto* preset = std::get_if<FiredPreset>(&fired)) {
    if (const PresetTexts* t = find(kReminderBodies, preset->name)) return std::string(t->texts[language]);
    return reminder_template(language, preset->name);
  }
  if (const auto* custom = std::get_if<FiredCustom>(&fired)) {
    if (!text::trim_unicode(custom->message).empty()) return custom->message;
    return reminder_template(language, custom->name);
  }
  return reminder_template(language, kReminderNames[language]);
}

}  // namespace sorvane::toolbox
