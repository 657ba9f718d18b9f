#include "feature/toolbox/engine/snapshot.hpp"

#include "feature/toolbox/engine/clock.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "feature/toolbox/engine/reminder_group.hpp"

namespace sorvane::toolbox {

namespace {

ReminderSnapshot reminder_snapshot(const ReminderSlot& slot, std::int64_t now) {
  const ReminderRuntime& r = slot.runtime;
  return ReminderSnapshot{r.is_running,
                          r.is_paused,
                          remaining_seconds_rule(r.is_running, r.is_paused, r.end_at_ms, r.remaining_seconds,
                                                 interval_seconds(r), now),
                          r.interval_minutes,
                          reminder_display_name(slot),
                          r.fired_count};
}

void optional_text(json::Writer& w, const std::optional<std::string>& s) {
  if (s) {
    w.string(*s);
  } else {
    w.null();
  }
}

void write_ref(json::Writer& w, const std::optional<ReminderRef>& ref) {
  if (!ref) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("kind");
  if (const auto* p = std::get_if<PresetReminder>(&*ref)) {
    w.string("preset");
    w.key("name");
    w.string(p->name);
  } else {
    w.string("custom");
    w.key("id");
    w.string(std::get<CustomReminder>(*ref).id);
  }
  w.end_object();
}

}  // namespace

ReminderEntrySnapshot build_reminder_entry(const ReminderSlot& slot, std::int64_t now, std::uint8_t weekday) {
  const ReminderRuntime& r = slot.runtime;
  return ReminderEntrySnapshot{slot.ref, r.recurrence, r.weekday_flags, fires_on(r.recurrence, r.weekday_flags, weekday),
                               reminder_snapshot(slot, now)};
}

std::vector<ReminderEntrySnapshot> build_reminder_entries(const EngineCore& core, std::int64_t now) {
  const std::uint8_t weekday = weekday_utc8(now);
  std::vector<ReminderEntrySnapshot> out;
  out.reserve(core.reminders.others.size() + 1);
  out.push_back(build_reminder_entry(core.reminders.selected, now, weekday));
  for (const ReminderSlot& slot : core.reminders.others) out.push_back(build_reminder_entry(slot, now, weekday));
  return out;
}

ToolboxTimerSnapshot toolbox_timer_snapshot(const EngineCore& core, std::int64_t now) {
  ToolboxTimerSnapshot s;
  s.reminders = build_reminder_entries(core, now);
  const PomodoroRuntime& p = core.pomodoro;
  const std::int64_t total = phase_seconds(core, p.phase);
  s.pomodoro = PomodoroSnapshot{p.phase,
                                p.is_running,
                                p.is_paused,
                                remaining_seconds_rule(p.is_running, p.is_paused, p.end_at_ms, p.remaining_seconds, total, now),
                                total,
                                p.completed_in_cycle,
                                p.duration_minutes,
                                core.session_label,
                                core.preset_name,
                                core.tag_id,
                                core.short_break_minutes,
                                core.long_break_minutes};
  s.reminder = s.reminders.front().timer;
  return s;
}

void write_reminder_snapshot_fields(json::Writer& w, const ReminderSnapshot& r) {
  w.key("is_running");
  w.boolean(r.is_running);
  w.key("is_paused");
  w.boolean(r.is_paused);
  w.key("remaining_seconds");
  w.number(r.remaining_seconds);
  w.key("interval_minutes");
  w.number(r.interval_minutes);
  w.key("name");
  w.string(r.name);
  w.key("fired_count");
  w.number(r.fired_count);
}

void serialize_reminder_entry(json::Writer& w, const ReminderEntrySnapshot& e) {
  w.begin_object();
  w.key("reminder_ref");
  write_ref(w, e.reminder_ref);
  w.key("recurrence");
  w.number(e.recurrence);
  w.key("weekday_flags");
  w.number(e.weekday_flags);
  w.key("fires_today");
  w.boolean(e.fires_today);
  write_reminder_snapshot_fields(w, e.timer);
  w.end_object();
}

void write_toolbox_timer_snapshot(json::Writer& w, const ToolboxTimerSnapshot& s) {
  const PomodoroSnapshot& p = s.pomodoro;
  w.begin_object();
  w.key("pomodoro");
  w.begin_object();
  w.key("phase");
  w.string(phase_name(p.phase));
  w.key("is_running");
  w.boolean(p.is_running);
  w.key("is_paused");
  w.boolean(p.is_paused);
  w.key("remaining_seconds");
  w.number(p.remaining_seconds);
  w.key("total_seconds");
  w.number(p.total_seconds);
  w.key("completed_in_cycle");
  w.number(p.completed_in_cycle);
  w.key("duration_minutes");
  w.number(p.duration_minutes);
  w.key("label");
  w.string(p.label);
  w.key("preset_name");
  optional_text(w, p.preset_name);
  w.key("tag_id");
  optional_text(w, p.tag_id);
  w.key("short_break_minutes");
  w.number(p.short_break_minutes);
  w.key("long_break_minutes");
  w.number(p.long_break_minutes);
  w.end_object();
  w.key("reminder");
  w.begin_object();
  write_reminder_snapshot_fields(w, s.reminder);
  w.end_object();
  w.key("reminders");
  w.begin_array();
  for (const ReminderEntrySnapshot& e : s.reminders) serialize_reminder_entry(w, e);
  w.end_array();
  w.end_object();
}

std::string serialize_toolbox_timer_snapshot(const ToolboxTimerSnapshot& s) {
  std::string out;
  out.reserve(512 + 200 * s.reminders.size());
  json::Writer w(out);
  write_toolbox_timer_snapshot(w, s);
  return out;
}

std::expected<void, std::string> write_reply(std::string& out, const ToolboxTimerSnapshot& s) {
  json::Writer w(out);
  write_toolbox_timer_snapshot(w, s);
  return {};
}

bool any_timer_running(const EngineCore& core) {
  auto running = [](const ReminderRuntime& r) { return r.is_running && !r.is_paused; };
  if (core.pomodoro.is_running && !core.pomodoro.is_paused) return true;
  if (running(core.reminders.selected.runtime)) return true;
  for (const ReminderSlot& slot : core.reminders.others) {
    if (running(slot.runtime)) return true;
  }
  return false;
}

}  // namespace sorvane::toolbox
