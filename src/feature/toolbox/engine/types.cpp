#include "feature/toolbox/engine/types.hpp"

#include <array>

namespace sorvane::toolbox {

namespace {
constexpr std::array<std::string_view, 3> kPhaseNames = {"focus", "short_break", "long_break"};
constexpr std::array<std::string_view, 3> kLanguageLabels = {"专注时刻", "Focus session", "集中セッション"};

void write_ref(json::Writer& w, const std::optional<ReminderRef>& ref) {
  if (ref) {
    json::detail::write(*json::detail::kind_of<ReminderRef>(), w, &*ref);
  } else {
    w.null();
  }
}
}  // namespace

std::string_view phase_name(Phase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }

std::optional<Phase> phase_of(std::string_view name) {
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
    if (kPhaseNames[i] == name) return static_cast<Phase>(i);
  }
  return std::nullopt;
}

void write_timer_config(json::Writer& w, const TimerConfig& c) {
  w.begin_object();
  w.key("duration_minutes");
  w.number(c.duration_minutes);
  w.key("session_label");
  w.string(c.session_label);
  w.key("selected_preset");
  if (c.selected_preset) {
    w.string(*c.selected_preset);
  } else {
    w.null();
  }
  if (c.selected_tag_id) {
    w.key("selected_tag_id");
    w.string(*c.selected_tag_id);
  }
  if (c.short_break_minutes != 5) {
    w.key("short_break_minutes");
    w.number(c.short_break_minutes);
  }
  if (c.long_break_minutes != 15) {
    w.key("long_break_minutes");
    w.number(c.long_break_minutes);
  }
  w.key("interval_minutes");
  w.number(c.interval_minutes);
  w.key("recurrence");
  w.number(c.recurrence);
  w.key("weekday_flags");
  w.number(c.weekday_flags);
  w.key("selected_reminder_ref");
  write_ref(w, c.selected_reminder_ref);
  if (!c.other_reminders.empty()) {
    w.key("other_reminders");
    w.begin_array();
    for (const ReminderTimerConfig& r : c.other_reminders) json::detail::write(*json::detail::kind_of<ReminderTimerConfig>(), w, &r);
    w.end_array();
  }
  w.end_object();
}

std::string serialize_timer_config(const TimerConfig& config) {
  std::string out;
  json::Writer w(out);
  write_timer_config(w, config);
  return out;
}

std::expected<void, std::string> write_reply(std::string& out, const TimerConfig& config) {
  json::Writer w(out);
  write_timer_config(w, config);
  return {};
}

TimerConfig default_timer_config_for_language(std::uint8_t language) {
  TimerConfig c;
  c.session_label = std::string(kLanguageLabels[language < kLanguageLabels.size() ? language : 0]);
  return c;
}

std::string serialize_persisted_runtime(const TimerRuntime& runtime) { return json::encode(runtime); }

EngineCore engine_core_from_config(const TimerConfig& config) {
  EngineCore core;
  core.pomodoro.duration_minutes = config.duration_minutes;
  core.pomodoro.remaining_seconds = static_cast<std::int64_t>(config.duration_minutes) * 60;
  core.session_label = config.session_label;
  core.preset_name = config.selected_preset;
  core.tag_id = config.selected_tag_id;
  core.short_break_minutes = config.short_break_minutes;
  core.long_break_minutes = config.long_break_minutes;

  auto stopped = [](std::uint32_t interval, std::uint8_t recurrence, std::uint8_t flags) {
    ReminderRuntime r;
    r.interval_minutes = interval;
    r.recurrence = recurrence;
    r.weekday_flags = flags;
    r.remaining_seconds = static_cast<std::int64_t>(interval) * 60;
    return r;
  };
  core.reminders.selected.ref = config.selected_reminder_ref;
  core.reminders.selected.runtime = stopped(config.interval_minutes, config.recurrence, config.weekday_flags);
  for (const ReminderTimerConfig& other : config.other_reminders) {
    // A reference already in the group would break its invariant: a stored
    // list that repeats one keeps the first.
    bool seen = other.reminder_ref == core.reminders.selected.ref;
    for (const ReminderSlot& slot : core.reminders.others) seen = seen || slot.ref == other.reminder_ref;
    if (seen) continue;
    core.reminders.others.push_back(
        ReminderSlot{other.reminder_ref, std::nullopt,
                     stopped(other.interval_minutes, other.recurrence, other.weekday_flags)});
  }
  return core;
}

}  // namespace sorvane::toolbox
