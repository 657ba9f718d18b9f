#pragma once
// The picture of every timer at one instant: the payload of "toolbox:timer"
// and the reply of the timer commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "feature/toolbox/engine/types.hpp"
#include "kernel/json/text.hpp"

namespace sorvane::toolbox {

struct PomodoroSnapshot {
  Phase phase = Phase::focus;
  bool is_running = false;
  bool is_paused = false;
  std::int64_t remaining_seconds = 0;
  std::int64_t total_seconds = 0;
  std::uint32_t completed_in_cycle = 0;
  std::uint32_t duration_minutes = 0;
  std::string label;
  std::optional<std::string> preset_name;
  std::optional<std::string> tag_id;
  std::uint32_t short_break_minutes = 0;
  std::uint32_t long_break_minutes = 0;
  bool operator==(const PomodoroSnapshot&) const = default;
};

struct ReminderSnapshot {
  bool is_running = false;
  bool is_paused = false;
  std::int64_t remaining_seconds = 0;
  std::uint32_t interval_minutes = 0;
  std::string name;
  std::uint32_t fired_count = 0;
  bool operator==(const ReminderSnapshot&) const = default;
};

struct ReminderEntrySnapshot {
  std::optional<ReminderRef> reminder_ref;
  std::uint8_t recurrence = 0;
  std::uint8_t weekday_flags = 0;
  bool fires_today = false;
  ReminderSnapshot timer;
  bool operator==(const ReminderEntrySnapshot&) const = default;
};

struct ToolboxTimerSnapshot {
  PomodoroSnapshot pomodoro;
  ReminderSnapshot reminder;
  std::vector<ReminderEntrySnapshot> reminders;
  bool operator==(const ToolboxTimerSnapshot&) const = default;
};

ToolboxTimerSnapshot toolbox_timer_snapshot(const EngineCore& core, std::int64_t now_ms);
std::vector<ReminderEntrySnapshot> build_reminder_entries(const EngineCore& core, std::int64_t now_ms);
ReminderEntrySnapshot build_reminder_entry(const ReminderSlot& slot, std::int64_t now_ms, std::uint8_t weekday);

void write_reminder_snapshot_fields(json::Writer& w, const ReminderSnapshot& r);
void serialize_reminder_entry(json::Writer& w, const ReminderEntrySnapshot& e);
void write_toolbox_timer_snapshot(json::Writer& w, const ToolboxTimerSnapshot& s);
std::string serialize_toolbox_timer_snapshot(const ToolboxTimerSnapshot& s);
// The router's reply writer.
std::expected<void, std::string> write_reply(std::string& out, const ToolboxTimerSnapshot& s);

// Whether any timer runs unpaused (the tick then sends the snapshot).
bool any_timer_running(const EngineCore& core);

}  // namespace sorvane::toolbox
