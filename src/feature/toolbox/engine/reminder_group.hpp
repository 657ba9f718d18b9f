#pragma once
// The arithmetic of the timers: the remaining-time and weekday rules, and the
// reminder group's firing, selection, text refresh and removal. Memory only;
// the caller holds the engine core lock.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "feature/toolbox/engine/texts.hpp"
#include "feature/toolbox/engine/types.hpp"

namespace sorvane::toolbox {

// Running and not paused: the deadline minus now in whole seconds rounded up,
// at most `total` (0 once the deadline has come); otherwise the stored
// remainder clamped to 0 .. total.
std::int64_t remaining_seconds_rule(bool is_running, bool is_paused, std::int64_t end_at_ms,
                                    std::int64_t remaining_seconds, std::int64_t total_seconds, std::int64_t now_ms);

// Whether a timer with this recurrence announces on weekday w (0 Sunday).
bool fires_on(std::uint8_t recurrence, std::uint8_t weekday_flags, std::uint8_t weekday);

inline std::int64_t interval_seconds(const ReminderRuntime& r) { return static_cast<std::int64_t>(r.interval_minutes) * 60; }

// Fires and re-arms every running, unpaused timer that is due (the selected
// one first), a whole interval from now; a timer whose recurrence skips the
// weekday re-arms silently.
std::vector<FiredReminder> tick_reminder_timers(ReminderGroup& group, std::int64_t now_ms, std::uint8_t weekday);

struct ReminderTimerSettings {
  std::uint32_t interval_minutes = 20;
  std::uint8_t recurrence = 0;
  std::uint8_t weekday_flags = 0;
};

// Selects `ref` (parking the timer selected before) and applies `settings`
// when given. False, with nothing changed, when the interval of a started
// timer would change.
bool apply_reminder_config(ReminderGroup& group, const std::optional<ReminderRef>& ref,
                           std::optional<ReminderDetails> details, const std::optional<ReminderTimerSettings>& settings);

void set_custom_reminder_details(ReminderGroup& group, std::string_view id, std::optional<ReminderDetails> details);

// Drops the timers that announce the custom reminder; a selected one is
// stopped and replaced by the parked plain timer when there is one. Whether
// the group changed.
bool remove_custom_reminder(ReminderGroup& group, std::string_view id);

// The display name: the preset's name, the cached custom name, else "定时提醒".
std::string reminder_display_name(const ReminderSlot& slot);

// The four commands on the selected timer. `target` absent: whatever is
// selected; present: it must equal the selected reference (none matching
// none). False, with nothing changed, when the target or the state refuses.
using ReminderTarget = std::optional<std::optional<ReminderRef>>;
bool start_reminder(ReminderGroup& group, const ReminderTarget& target, std::int64_t now_ms);
bool pause_reminder(ReminderGroup& group, const ReminderTarget& target, std::int64_t now_ms);
bool resume_reminder(ReminderGroup& group, const ReminderTarget& target, std::int64_t now_ms);
bool reset_reminder(ReminderGroup& group, const ReminderTarget& target);

}  // namespace sorvane::toolbox
