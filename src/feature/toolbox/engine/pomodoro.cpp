#include "feature/toolbox/engine/pomodoro.hpp"

#include <algorithm>
#include <limits>

#include "feature/toolbox/engine/clock.hpp"
#include "feature/toolbox/engine/reminder_group.hpp"

namespace sorvane::toolbox {

namespace {

std::uint32_t sat_inc(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

std::int64_t minutes_ms(std::uint32_t minutes) { return static_cast<std::int64_t>(minutes) * 60'000; }

// Step 4 of a start: a new focus run.
void begin_focus_run(EngineCore& core, std::int64_t now) {
  PomodoroRuntime& p = core.pomodoro;
  p.focus_started_at_ms = now;
  p.run_started_at_ms = now;
  p.elapsed_before_ms = 0;
  p.pauses.clear();
  p.paused_at_ms = 0;
  core.last_tick_at_ms.reset();
  core.focused_ms = 0;
  core.origin.reset();
}

void run_phase(EngineCore& core, Phase phase, std::int64_t now) {
  PomodoroRuntime& p = core.pomodoro;
  p.phase = phase;
  p.is_running = true;
  p.is_paused = false;
  p.remaining_seconds = phase_seconds(core, phase);
  p.end_at_ms = sat_add(now, minutes_ms(phase_minutes(core, phase)));
}

void idle_focus(EngineCore& core) {
  PomodoroRuntime& p = core.pomodoro;
  p.phase = Phase::focus;
  p.is_running = false;
  p.is_paused = false;
  p.remaining_seconds = phase_seconds(core, Phase::focus);
}

// The first deadline after now, a whole number of intervals after `end`.
std::int64_t next_deadline_after(std::int64_t end, std::int64_t now, std::int64_t interval_ms) {
  if (interval_ms <= 0) return now;
  const std::int64_t behind = sat_sub(now, end);
  const std::int64_t steps = behind / interval_ms + 1;
  return sat_add(end, sat_mul(steps, interval_ms));
}

void restore_reminder(ReminderRuntime& r, const PersistedReminder& stored, std::int64_t now) {
  r.is_running = true;
  r.is_paused = stored.is_paused;
  r.fired_count = stored.fired_count;
  const std::int64_t total = interval_seconds(r);
  if (stored.is_paused) {
    r.remaining_seconds = std::clamp<std::int64_t>(stored.remaining_seconds, 0, total);
    r.end_at_ms = stored.end_at_ms;
    return;
  }
  r.remaining_seconds = total;
  const std::int64_t interval_ms = minutes_ms(r.interval_minutes);
  if (stored.end_at_ms <= now) {
    r.end_at_ms = next_deadline_after(stored.end_at_ms, now, interval_ms);
  } else if (sat_sub(stored.end_at_ms, now) <= interval_ms) {
    r.end_at_ms = stored.end_at_ms;
  } else {
    r.end_at_ms = sat_add(now, interval_ms);
  }
}

PersistedReminder persisted_of(const ReminderSlot& slot) {
  const ReminderRuntime& r = slot.runtime;
  return PersistedReminder{slot.ref, r.interval_minutes, r.is_paused, r.end_at_ms, r.remaining_seconds, r.fired_count};
}

}  // namespace

std::uint32_t phase_minutes(const EngineCore& core, Phase phase) {
  switch (phase) {
    case Phase::focus:
      return core.pomodoro.duration_minutes;
    case Phase::short_break:
      return core.short_break_minutes;
    case Phase::long_break:
      return core.long_break_minutes;
  }
  return core.pomodoro.duration_minutes;
}

std::optional<PomodoroEvent> advance_pomodoro(EngineCore& core, std::int64_t now) {
  PomodoroRuntime& p = core.pomodoro;
  if (!p.is_running || p.is_paused) return std::nullopt;
  const std::int64_t total = phase_seconds(core, p.phase);
  if (now < p.end_at_ms && remaining_seconds_rule(true, false, p.end_at_ms, p.remaining_seconds, total, now) != 0) {
    return std::nullopt;
  }
  if (p.phase == Phase::focus) {
    FocusCompleted done;
    done.duration_minutes = p.duration_minutes;
    SessionRecordInput& s = done.session;
    s.label = core.session_label;
    s.preset_name = core.preset_name;
    s.tag_id = core.tag_id;
    s.pauses = std::exchange(p.pauses, {});
    const std::int64_t run = std::max<std::int64_t>(sat_sub(now, p.run_started_at_ms), 0);
    s.elapsed_seconds = std::max<std::int64_t>(sat_add(run, p.elapsed_before_ms), 0) / 1000;
    s.started_at_ms = p.focus_started_at_ms;
    s.completed_at_ms = now;
    s.duration_minutes = p.duration_minutes;
    p.completed_in_cycle = sat_inc(p.completed_in_cycle);
    run_phase(core, p.completed_in_cycle >= 4 ? Phase::long_break : Phase::short_break, now);
    return done;
  }
  const bool long_break = p.phase == Phase::long_break;
  idle_focus(core);
  if (long_break) p.completed_in_cycle = 0;
  return BreakEnded{long_break};
}

bool skip_to_next_phase(EngineCore& core, std::int64_t now) {
  PomodoroRuntime& p = core.pomodoro;
  if (p.phase == Phase::focus) {
    p.completed_in_cycle = sat_inc(p.completed_in_cycle);
    p.pauses.clear();
    p.paused_at_ms = 0;
    run_phase(core, p.completed_in_cycle >= 4 ? Phase::long_break : Phase::short_break, now);
    return false;
  }
  if (p.phase == Phase::long_break) p.completed_in_cycle = 0;
  p.focus_started_at_ms = now;
  p.run_started_at_ms = now;
  p.elapsed_before_ms = 0;
  p.pauses.clear();
  p.paused_at_ms = 0;
  run_phase(core, Phase::focus, now);
  return true;
}

void restore_pomodoro(EngineCore& core, const PersistedPomodoro& stored, std::int64_t now) {
  const std::optional<Phase> phase = phase_of(stored.phase);
  PomodoroRuntime& p = core.pomodoro;
  if (!phase || stored.duration_minutes != p.duration_minutes) return;
  p.completed_in_cycle = std::min<std::uint32_t>(stored.completed_in_cycle, 4);
  if (!stored.is_running) {
    idle_focus(core);
    return;
  }
  const std::int64_t total = phase_seconds(core, *phase);
  if (!stored.is_paused && stored.end_at_ms <= now) {
    // The phase ran out while the program was not running.
    idle_focus(core);
    if (*phase == Phase::long_break) p.completed_in_cycle = 0;
    return;
  }
  p.phase = *phase;
  p.is_running = true;
  p.is_paused = stored.is_paused;
  p.remaining_seconds = std::clamp<std::int64_t>(stored.remaining_seconds, 0, total);
  p.end_at_ms = stored.is_paused ? stored.end_at_ms
                                 : std::min(stored.end_at_ms, sat_add(now, minutes_ms(phase_minutes(core, *phase))));
  if (*phase == Phase::focus) {
    p.focus_started_at_ms = stored.focus_started_at_ms;
    p.run_started_at_ms = stored.run_started_at_ms;
    p.elapsed_before_ms = std::max<std::int64_t>(stored.elapsed_before_ms, 0);
    p.pauses = stored.pauses;
    if (p.pauses.size() > kMaxPauses) p.pauses.resize(kMaxPauses);
    p.paused_at_ms = stored.is_paused ? stored.paused_at_ms : 0;
  }
}

bool apply_restored_runtime(EngineCore& core, std::int64_t now) {
  if (!core.restored_runtime) return false;
  const TimerRuntime restored = *std::exchange(core.restored_runtime, std::nullopt);
  if (restored.pomodoro) restore_pomodoro(core, *restored.pomodoro, now);
  for (const PersistedReminder& stored : restored.reminders) {
    ReminderSlot* slot = nullptr;
    if (core.reminders.selected.ref == stored.reminder_ref) {
      slot = &core.reminders.selected;
    } else {
      auto it = std::ranges::find(core.reminders.others, stored.reminder_ref, &ReminderSlot::ref);
      if (it != core.reminders.others.end()) slot = &*it;
    }
    if (slot == nullptr || slot->runtime.interval_minutes != stored.interval_minutes) continue;
    restore_reminder(slot->runtime, stored, now);
  }
  return true;
}

TimerRuntime build_persisted_runtime(const EngineCore& core) {
  const PomodoroRuntime& p = core.pomodoro;
  TimerRuntime out;
  out.pomodoro = PersistedPomodoro{std::string(phase_name(p.phase)),
                                   p.is_running,
                                   p.is_paused,
                                   p.completed_in_cycle,
                                   p.duration_minutes,
                                   p.end_at_ms,
                                   p.remaining_seconds,
                                   p.focus_started_at_ms,
                                   p.run_started_at_ms,
                                   p.elapsed_before_ms,
                                   p.pauses,
                                   p.paused_at_ms};
  // Only started timers: the record has no running flag.
  if (core.reminders.selected.runtime.is_running) out.reminders.push_back(persisted_of(core.reminders.selected));
  for (const ReminderSlot& slot : core.reminders.others) {
    if (slot.runtime.is_running) out.reminders.push_back(persisted_of(slot));
  }
  return out;
}

std::optional<TimerRuntime> persisted_runtime_if_changed(const EngineCore& core) {
  TimerRuntime now = build_persisted_runtime(core);
  if (core.persisted_runtime == now) return std::nullopt;
  return now;
}

TimerConfig snapshot_timer_config(const EngineCore& core) {
  TimerConfig c;
  c.duration_minutes = core.pomodoro.duration_minutes;
  c.session_label = core.session_label;
  c.selected_preset = core.preset_name;
  c.selected_tag_id = core.tag_id;
  c.short_break_minutes = core.short_break_minutes;
  c.long_break_minutes = core.long_break_minutes;
  const ReminderSlot& selected = core.reminders.selected;
  c.selected_reminder_ref = selected.ref;
  c.interval_minutes = selected.runtime.interval_minutes;
  c.recurrence = selected.runtime.recurrence;
  c.weekday_flags = selected.runtime.weekday_flags;
  for (const ReminderSlot& slot : core.reminders.others) {
    c.other_reminders.push_back(
        ReminderTimerConfig{slot.ref, slot.runtime.interval_minutes, slot.runtime.recurrence, slot.runtime.weekday_flags});
  }
  return c;
}

bool start_pomodoro(EngineCore& core, std::int64_t now) {
  PomodoroRuntime& p = core.pomodoro;
  if (p.is_running) return false;
  p.is_running = true;
  p.is_paused = false;
  p.end_at_ms = sat_add(now, sat_mul(p.remaining_seconds, 1000));
  if (p.phase == Phase::focus) begin_focus_run(core, now);
  return true;
}

bool start_pomodoro_with_origin(EngineCore& core, std::int64_t now, CalendarFocusOrigin origin) {
  if (core.pomodoro.phase != Phase::focus || core.pomodoro.is_running) return false;
  start_pomodoro(core, now);
  core.origin = std::move(origin);
  return true;
}

bool pause_pomodoro(EngineCore& core, std::int64_t now) {
  PomodoroRuntime& p = core.pomodoro;
  if (!p.is_running || p.is_paused) return false;
  if (now < p.end_at_ms) {
    const std::int64_t left = sat_add(sat_sub(p.end_at_ms, now), 999) / 1000;
    p.remaining_seconds = std::min(phase_seconds(core, p.phase), left);
  } else {
    p.remaining_seconds = 0;
  }
  if (p.phase == Phase::focus) {
    const std::int64_t stretch = sat_sub(now, p.run_started_at_ms);
    if (stretch > 0) p.elapsed_before_ms = sat_add(p.elapsed_before_ms, stretch);
    p.paused_at_ms = now;
  }
  p.is_paused = true;
  core.last_tick_at_ms.reset();
  return true;
}

bool resume_pomodoro(EngineCore& core, std::int64_t now) {
  PomodoroRuntime& p = core.pomodoro;
  if (!p.is_running || !p.is_paused) return false;
  p.end_at_ms = sat_add(now, sat_mul(p.remaining_seconds, 1000));
  if (p.phase == Phase::focus) {
    p.run_started_at_ms = now;
    const std::int64_t began = std::exchange(p.paused_at_ms, 0);
    if (began > 0 && began < now && p.pauses.size() < kMaxPauses) p.pauses.emplace_back(began, now);
  }
  p.is_paused = false;
  core.last_tick_at_ms.reset();
  return true;
}

void skip_pomodoro(EngineCore& core, std::int64_t now) {
  if (skip_to_next_phase(core, now)) {
    core.last_tick_at_ms.reset();
    core.focused_ms = 0;
  }
  core.origin.reset();
}

void reset_pomodoro(EngineCore& core) {
  PomodoroRuntime& p = core.pomodoro;
  p.is_running = false;
  p.is_paused = false;
  p.phase = Phase::focus;
  p.completed_in_cycle = 0;
  p.remaining_seconds = phase_seconds(core, Phase::focus);
  p.pauses.clear();
  p.paused_at_ms = 0;
  core.last_tick_at_ms.reset();
  core.focused_ms = 0;
  core.origin.reset();
}

}  // namespace sorvane::toolbox
