#pragma once
// The toolbox engine's state: the pomodoro, the reminder timers, the timer
// configuration, and the records of them that are stored as JSON under the
// account's "meta" keys. Everything here is plain data; the operations on it
// are in pomodoro.hpp, reminder_group.hpp and snapshot.hpp, and every one of
// them takes the current time as an argument.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/json/codec.hpp"

namespace sorvane::toolbox {

// ---- Reminder references -----------------------------------------------------

struct PresetReminder {
  std::string name;
  bool operator==(const PresetReminder&) const = default;
};
struct CustomReminder {
  std::string id;
  bool operator==(const CustomReminder&) const = default;
};
// Equal when kind and text are equal byte for byte.
using ReminderRef = std::variant<PresetReminder, CustomReminder>;

constexpr auto json_form(json::Tag<PresetReminder>) {
  return json::variant_record<PresetReminder>("ReminderRef::Preset", json::field<&PresetReminder::name>("name"));
}
constexpr auto json_form(json::Tag<CustomReminder>) {
  return json::variant_record<CustomReminder>("ReminderRef::Custom", json::field<&CustomReminder::id>("id"));
}
constexpr auto json_form(json::Tag<ReminderRef>) {
  return json::internally_tagged<ReminderRef>("ReminderRef", "kind", {"preset", "custom"});
}

// The id of a custom reference, or nullptr.
inline const std::string* custom_id(const std::optional<ReminderRef>& ref) {
  if (!ref) return nullptr;
  const auto* custom = std::get_if<CustomReminder>(&*ref);
  return custom ? &custom->id : nullptr;
}

// ---- Timer configuration -----------------------------------------------------

inline constexpr std::string_view kDefaultSessionLabel = "专注时刻";

struct ReminderTimerConfig {
  std::optional<ReminderRef> reminder_ref;
  std::uint32_t interval_minutes = 20;
  std::uint8_t recurrence = 0;
  std::uint8_t weekday_flags = 0;
  bool operator==(const ReminderTimerConfig&) const = default;
};

struct TimerConfig {
  std::uint32_t duration_minutes = 25;
  std::string session_label{kDefaultSessionLabel};
  std::optional<std::string> selected_preset;
  std::optional<std::string> selected_tag_id;
  std::uint32_t short_break_minutes = 5;
  std::uint32_t long_break_minutes = 15;
  std::uint32_t interval_minutes = 20;
  std::uint8_t recurrence = 0;
  std::uint8_t weekday_flags = 0;
  std::optional<ReminderRef> selected_reminder_ref;
  std::vector<ReminderTimerConfig> other_reminders;
  bool operator==(const TimerConfig&) const = default;
};

constexpr auto json_form(json::Tag<ReminderTimerConfig>) {
  using T = ReminderTimerConfig;
  return json::record<T>("ReminderTimerConfig", json::field<&T::reminder_ref>("reminder_ref"),
                         json::field<&T::interval_minutes>("interval_minutes"),
                         json::field<&T::recurrence>("recurrence"), json::field<&T::weekday_flags>("weekday_flags"));
}

// Read only through this form: every key may be missing and then keeps its
// default, so "{}" reads as the defaults. Written by write_timer_config.
constexpr auto json_form(json::Tag<TimerConfig>) {
  using T = TimerConfig;
  constexpr auto d = json::defaulted;
  return json::record<T>(
      "TimerConfig", json::field<&T::duration_minutes>("duration_minutes", d),
      json::field<&T::session_label>("session_label", d), json::field<&T::selected_preset>("selected_preset", d),
      json::field<&T::selected_tag_id>("selected_tag_id", d),
      json::field<&T::short_break_minutes>("short_break_minutes", d),
      json::field<&T::long_break_minutes>("long_break_minutes", d),
      json::field<&T::interval_minutes>("interval_minutes", d), json::field<&T::recurrence>("recurrence", d),
      json::field<&T::weekday_flags>("weekday_flags", d),
      json::field<&T::selected_reminder_ref>("selected_reminder_ref", d),
      json::field<&T::other_reminders>("other_reminders", d));
}

// The stored form: the eleven keys in order; "selected_tag_id" left out when
// absent, the break lengths when 5 and 15, "other_reminders" when empty.
void write_timer_config(json::Writer& w, const TimerConfig& config);
std::string serialize_timer_config(const TimerConfig& config);
// The router's reply writer ("toolbox_config_get").
std::expected<void, std::string> write_reply(std::string& out, const TimerConfig& config);

// The defaults with the session label of the interface language (0 Chinese,
// 1 English, 2 Japanese).
TimerConfig default_timer_config_for_language(std::uint8_t language);

// ---- Pomodoro ------------------------------------------------------------------

enum class Phase : std::uint8_t { focus = 0, short_break = 1, long_break = 2 };

std::string_view phase_name(Phase phase);
std::optional<Phase> phase_of(std::string_view name);

using Pause = std::pair<std::int64_t, std::int64_t>;

// At most this many pauses of one focus run are kept.
inline constexpr std::size_t kMaxPauses = 48;

struct PomodoroRuntime {
  Phase phase = Phase::focus;
  bool is_running = false;  // a run was started and not reset; stays true while paused
  bool is_paused = false;
  std::uint32_t completed_in_cycle = 0;
  std::uint32_t duration_minutes = 25;  // the focus length
  std::int64_t end_at_ms = 0;
  std::int64_t remaining_seconds = 25 * 60;
  std::int64_t focus_started_at_ms = 0;
  std::int64_t run_started_at_ms = 0;
  std::int64_t elapsed_before_ms = 0;
  std::vector<Pause> pauses;
  std::int64_t paused_at_ms = 0;
  bool operator==(const PomodoroRuntime&) const = default;
};

// The stored form of the pomodoro: the phase as its text, so that an unknown
// phase reads and is then not restored.
struct PersistedPomodoro {
  std::string phase;
  bool is_running = false;
  bool is_paused = false;
  std::uint32_t completed_in_cycle = 0;
  std::uint32_t duration_minutes = 0;
  std::int64_t end_at_ms = 0;
  std::int64_t remaining_seconds = 0;
  std::int64_t focus_started_at_ms = 0;
  std::int64_t run_started_at_ms = 0;
  std::int64_t elapsed_before_ms = 0;
  std::vector<Pause> pauses;
  std::int64_t paused_at_ms = 0;
  bool operator==(const PersistedPomodoro&) const = default;
};

constexpr auto json_form(json::Tag<PersistedPomodoro>) {
  using T = PersistedPomodoro;
  constexpr auto omit = json::defaulted | json::skip_if_empty;
  return json::record<T>(
      "PomodoroRuntime", json::field<&T::phase>("phase"), json::field<&T::is_running>("is_running"),
      json::field<&T::is_paused>("is_paused"), json::field<&T::completed_in_cycle>("completed_in_cycle"),
      json::field<&T::duration_minutes>("duration_minutes"), json::field<&T::end_at_ms>("end_at_ms"),
      json::field<&T::remaining_seconds>("remaining_seconds"),
      json::field<&T::focus_started_at_ms>("focus_started_at_ms"),
      json::field<&T::run_started_at_ms>("run_started_at_ms"),
      json::field<&T::elapsed_before_ms>("elapsed_before_ms"), json::field<&T::pauses>("pauses", omit),
      json::field<&T::paused_at_ms>("paused_at_ms", omit));
}

// ---- Reminder timers -------------------------------------------------------------

struct ReminderRuntime {
  std::uint32_t interval_minutes = 20;
  std::uint8_t recurrence = 1;
  std::uint8_t weekday_flags = 0;
  bool is_running = false;
  bool is_paused = false;
  std::int64_t end_at_ms = 0;
  std::int64_t remaining_seconds = 20 * 60;
  std::uint32_t fired_count = 0;
  bool operator==(const ReminderRuntime&) const = default;
};

// The cached display texts of a custom reminder.
struct ReminderDetails {
  std::string name;
  std::string message;
  bool operator==(const ReminderDetails&) const = default;
};

struct ReminderSlot {
  std::optional<ReminderRef> ref;
  std::optional<ReminderDetails> details;
  ReminderRuntime runtime;
  bool operator==(const ReminderSlot&) const = default;
};

// The selected timer and the parked others. A reference occurs at most once
// in the group; at most one timer has none.
struct ReminderGroup {
  ReminderSlot selected;
  std::vector<ReminderSlot> others;
  bool operator==(const ReminderGroup&) const = default;
};

struct PersistedReminder {
  std::optional<ReminderRef> reminder_ref;
  std::uint32_t interval_minutes = 0;
  bool is_paused = false;
  std::int64_t end_at_ms = 0;
  std::int64_t remaining_seconds = 0;
  std::uint32_t fired_count = 0;
  bool operator==(const PersistedReminder&) const = default;
};

constexpr auto json_form(json::Tag<PersistedReminder>) {
  using T = PersistedReminder;
  return json::record<T>("ReminderRuntime", json::field<&T::reminder_ref>("reminder_ref"),
                         json::field<&T::interval_minutes>("interval_minutes"),
                         json::field<&T::is_paused>("is_paused"), json::field<&T::end_at_ms>("end_at_ms"),
                         json::field<&T::remaining_seconds>("remaining_seconds"),
                         json::field<&T::fired_count>("fired_count"));
}

// The record under "toolbox_timer_runtime".
struct TimerRuntime {
  std::optional<PersistedPomodoro> pomodoro;
  std::vector<PersistedReminder> reminders;
  bool operator==(const TimerRuntime&) const = default;
};

constexpr auto json_form(json::Tag<TimerRuntime>) {
  using T = TimerRuntime;
  constexpr auto omit = json::defaulted | json::skip_if_empty;
  return json::record<T>("TimerRuntime", json::field<&T::pomodoro>("pomodoro", omit),
                         json::field<&T::reminders>("reminders", omit));
}

std::string serialize_persisted_runtime(const TimerRuntime& runtime);

// ---- Calendar origin ---------------------------------------------------------------

struct CalendarFocusOrigin {
  std::string focus_session_id;
  std::string focus_link_id;
  std::string work_block_id;
  bool operator==(const CalendarFocusOrigin&) const = default;
};

// ---- The engine core -----------------------------------------------------------------

// A focus run that ended but could not be recorded yet: kept with the id it
// is to be stored under, and tried again on later ticks.
struct SessionRecordInput {
  std::string label;
  std::optional<std::string> preset_name;
  std::optional<std::string> tag_id;
  std::int64_t duration_minutes = 0;
  std::int64_t elapsed_seconds = 0;
  std::int64_t started_at_ms = 0;
  std::int64_t completed_at_ms = 0;
  std::vector<Pause> pauses;
  bool operator==(const SessionRecordInput&) const = default;
};

struct PendingSession {
  SessionRecordInput input;
  std::int64_t focused_seconds = 0;
  std::int64_t edited_at_ms = 0;
  std::string session_id;
  std::optional<CalendarFocusOrigin> origin;
};

struct EngineCore {
  PomodoroRuntime pomodoro;
  std::string session_label{kDefaultSessionLabel};
  std::optional<std::string> preset_name;
  std::optional<std::string> tag_id;
  std::uint32_t short_break_minutes = 5;
  std::uint32_t long_break_minutes = 15;
  ReminderGroup reminders;
  std::optional<std::int64_t> last_tick_at_ms;
  std::int64_t focused_ms = 0;
  std::optional<CalendarFocusOrigin> origin;
  std::optional<TimerRuntime> persisted_runtime;
  std::int64_t session_stamp_ms = 0;
  std::optional<TimerRuntime> restored_runtime;
  // Focus runs whose recording failed, oldest first.
  std::vector<PendingSession> pending_sessions;
  // The live configuration differs from the stored one after a failed save.
  bool config_unsaved = false;
};

// An engine core holding `config` (timers stopped, full lengths).
EngineCore engine_core_from_config(const TimerConfig& config);

}  // namespace sorvane::toolbox
