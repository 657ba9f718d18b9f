#include "feature/toolbox/engine/reminder_group.hpp"

#include <algorithm>
#include <limits>

#include "feature/toolbox/engine/clock.hpp"

namespace sorvane::toolbox {

namespace {


std::uint32_t sat_inc(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

FiredReminder fired_of(const ReminderSlot& slot) {
  if (slot.ref) {
    if (const auto* preset = std::get_if<PresetReminder>(&*slot.ref)) return FiredPreset{preset->name};
    if (slot.details) return FiredCustom{slot.details->name, slot.details->message};
  }
  return FiredPlain{};
}

void tick_one(ReminderSlot& slot, std::int64_t now, std::uint8_t weekday, std::vector<FiredReminder>& out) {
  ReminderRuntime& r = slot.runtime;
  if (!r.is_running || r.is_paused) return;
  const std::int64_t total = interval_seconds(r);
  const bool due = now >= r.end_at_ms || remaining_seconds_rule(true, false, r.end_at_ms, r.remaining_seconds, total, now) == 0;
  if (!due) return;
  r.remaining_seconds = total;
  r.end_at_ms = sat_add(now, sat_mul(static_cast<std::int64_t>(r.interval_minutes), 60'000));
  if (!fires_on(r.recurrence, r.weekday_flags, weekday)) return;
  r.fired_count = sat_inc(r.fired_count);
  out.push_back(fired_of(slot));
}

bool target_matches(const ReminderGroup& group, const ReminderTarget& target) {
  return !target || *target == group.selected.ref;
}

}  // namespace

std::int64_t remaining_seconds_rule(bool is_running, bool is_paused, std::int64_t end_at_ms,
                                    std::int64_t remaining_seconds, std::int64_t total_seconds, std::int64_t now_ms) {
  const std::int64_t total = std::max<std::int64_t>(total_seconds, 0);
  if (is_running && !is_paused) {
    if (now_ms >= end_at_ms) return 0;
    const std::int64_t d = sat_sub(end_at_ms, now_ms);
    const std::int64_t seconds = sat_add(d, 999) / 1000;
    return std::min(seconds, total);
  }
  return std::clamp<std::int64_t>(remaining_seconds, 0, total);
}

bool fires_on(std::uint8_t recurrence, std::uint8_t weekday_flags, std::uint8_t weekday) {
  if (recurrence == 3) return ((weekday_flags >> (weekday % 7)) & 1) != 0;
  if (recurrence == 2) return weekday >= 1 && weekday <= 5;
  return true;
}

std::vector<FiredReminder> tick_reminder_timers(ReminderGroup& group, std::int64_t now_ms, std::uint8_t weekday) {
  std::vector<FiredReminder> fired;
  tick_one(group.selected, now_ms, weekday, fired);
  for (ReminderSlot& slot : group.others) tick_one(slot, now_ms, weekday, fired);
  return fired;
}

bool apply_reminder_config(ReminderGroup& group, const std::optional<ReminderRef>& ref,
                           std::optional<ReminderDetails> details, const std::optional<ReminderTimerSettings>& settings) {
  const bool same = group.selected.ref == ref;
  auto found = group.others.end();
  if (!same) found = std::ranges::find(group.others, ref, &ReminderSlot::ref);

  ReminderRuntime source;
  if (same) {
    source = group.selected.runtime;
  } else if (found != group.others.end()) {
    source = found->runtime;
  } else {
    source.interval_minutes = 20;
    source.remaining_seconds = 1200;
    source.end_at_ms = 0;
    source.fired_count = 0;
    source.recurrence = 1;
    source.weekday_flags = 0;
  }

  if (settings) {
    if (settings->interval_minutes != source.interval_minutes) {
      if (source.is_running) return false;
      source.interval_minutes = settings->interval_minutes;
      source.remaining_seconds = static_cast<std::int64_t>(settings->interval_minutes) * 60;
    }
    source.recurrence = settings->recurrence;
    source.weekday_flags = settings->weekday_flags;
  }

  if (!same) {
    if (found != group.others.end()) group.others.erase(found);
    group.others.push_back(group.selected);
  }
  group.selected = ReminderSlot{ref, std::move(details), source};
  return true;
}

void set_custom_reminder_details(ReminderGroup& group, std::string_view id, std::optional<ReminderDetails> details) {
  const std::optional<ReminderRef> ref = ReminderRef{CustomReminder{std::string(id)}};
  if (group.selected.ref == ref) {
    group.selected.details = std::move(details);
    return;
  }
  auto it = std::ranges::find(group.others, ref, &ReminderSlot::ref);
  if (it != group.others.end()) it->details = std::move(details);
}

bool remove_custom_reminder(ReminderGroup& group, std::string_view id) {
  const std::optional<ReminderRef> ref = ReminderRef{CustomReminder{std::string(id)}};
  const std::size_t before = group.others.size();
  std::erase_if(group.others, [&](const ReminderSlot& s) { return s.ref == ref; });
  const bool removed = group.others.size() != before;
  if (group.selected.ref != ref) return removed;

  ReminderRuntime& r = group.selected.runtime;
  r.is_running = false;
  r.is_paused = false;
  r.fired_count = 0;
  r.remaining_seconds = interval_seconds(r);
  auto plain = std::ranges::find(group.others, std::optional<ReminderRef>(), &ReminderSlot::ref);
  if (plain != group.others.end()) {
    r = plain->runtime;
    group.others.erase(plain);
  }
  group.selected.ref.reset();
  group.selected.details.reset();
  return true;
}

std::string reminder_display_name(const ReminderSlot& slot) {
  if (slot.ref) {
    if (const auto* preset = std::get_if<PresetReminder>(&*slot.ref)) return preset->name;
    if (slot.details) return slot.details->name;
  }
  return std::string(kPlainReminderName);
}

bool start_reminder(ReminderGroup& group, const ReminderTarget& target, std::int64_t now_ms) {
  ReminderRuntime& r = group.selected.runtime;
  if (!target_matches(group, target) || r.is_running) return false;
  r.is_running = true;
  r.is_paused = false;
  r.end_at_ms = sat_add(now_ms, sat_mul(r.remaining_seconds, 1000));
  return true;
}

bool pause_reminder(ReminderGroup& group, const ReminderTarget& target, std::int64_t now_ms) {
  ReminderRuntime& r = group.selected.runtime;
  if (!target_matches(group, target) || !r.is_running || r.is_paused) return false;
  if (r.end_at_ms > now_ms) {
    const std::int64_t left = sat_add(sat_sub(r.end_at_ms, now_ms), 999) / 1000;
    r.remaining_seconds = std::min(interval_seconds(r), left);
  } else {
    r.remaining_seconds = 0;
  }
  r.is_paused = true;
  return true;
}

bool resume_reminder(ReminderGroup& group, const ReminderTarget& target, std::int64_t now_ms) {
  ReminderRuntime& r = group.selected.runtime;
  if (!target_matches(group, target) || !r.is_running || !r.is_paused) return false;
  r.end_at_ms = sat_add(now_ms, sat_mul(r.remaining_seconds, 1000));
  r.is_paused = false;
  return true;
}

bool reset_reminder(ReminderGroup& group, const ReminderTarget& target) {
  if (!target_matches(group, target)) return false;
  ReminderRuntime& r = group.selected.runtime;
  r.is_running = false;
  r.is_paused = false;
  r.fired_count = 0;
  r.remaining_seconds = interval_seconds(r);
  return true;
}

}  // namespace sorvane::toolbox
