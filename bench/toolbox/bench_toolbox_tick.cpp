// One second of the toolbox engine, its pure part: the restored runtime
// applied, the pomodoro advanced, the reminder timers checked, the snapshot
// built and written as JSON, and the stored runtime compared. With a running
// pomodoro and 8 running reminder timers, against writing that same snapshot
// with the JSON writer alone (the reference), in the same run: the line
// prints our time over the reference's (median of the per-batch ratios),
// target at most 1.5. An idle tick (nothing running, nothing written) is
// timed alone: target at most 2 µs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "feature/toolbox/engine/clock.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "feature/toolbox/engine/reminder_group.hpp"
#include "feature/toolbox/engine/snapshot.hpp"
#include "feature/toolbox/engine/texts.hpp"
#include "../support/stats.hpp"

namespace {

using namespace sorvane::toolbox;
using Clock = std::chrono::steady_clock;

constexpr int kTicks = 20'000;  // one batch
constexpr int kBatches = 15;
constexpr double kTarget = 1.5;
constexpr double kIdleTargetNs = 2000;
constexpr std::int64_t kStart = 1'700'000'000'000;

volatile std::size_t sink = 0;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_toolbox_tick cannot run: %s\n", what);
  std::exit(1);
}

EngineCore busy_core() {
  EngineCore core = engine_core_from_config(TimerConfig{});
  if (!start_pomodoro(core, kStart)) fail("the pomodoro does not start");
  core.reminders.selected.ref = PresetReminder{std::string(kReminderPresets[0])};
  if (!start_reminder(core.reminders, std::nullopt, kStart)) fail("the reminder does not start");
  for (std::size_t i = 1; i < kReminderPresets.size(); ++i) {
    ReminderSlot slot;
    slot.ref = PresetReminder{std::string(kReminderPresets[i])};
    slot.runtime.interval_minutes = static_cast<std::uint32_t>(20 + i);
    slot.runtime.is_running = true;
    slot.runtime.end_at_ms = kStart + static_cast<std::int64_t>(slot.runtime.interval_minutes) * 60'000;
    core.reminders.others.push_back(std::move(slot));
  }
  // The runtime as last stored, so that a steady second stores nothing.
  core.persisted_runtime = persisted_runtime_if_changed(core);
  return core;
}

// What the engine does with its core in one tick; the text it would send.
std::string tick(EngineCore& core, std::int64_t now) {
  const std::uint8_t weekday = weekday_utc8(now);
  const bool restored = apply_restored_runtime(core, now);
  const auto event = advance_pomodoro(core, now);
  const auto fired = tick_reminder_timers(core.reminders, now, weekday);
  std::string text;
  if (any_timer_running(core) || restored || event || !fired.empty()) {
    text = serialize_toolbox_timer_snapshot(toolbox_timer_snapshot(core, now));
  }
  if (auto record = persisted_runtime_if_changed(core)) core.persisted_runtime = std::move(record);
  return text;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using ::sorvane::bench::median;

}  // namespace

int main() {
  EngineCore core = busy_core();
  // Both sides write the same text: checked once before timing.
  const std::string ours = tick(core, kStart + 1000);
  const ToolboxTimerSnapshot snapshot = toolbox_timer_snapshot(core, kStart + 1000);
  if (ours.empty() || ours != serialize_toolbox_timer_snapshot(snapshot)) fail("the two sides write different texts");
  if (ours.find("正念时刻") == std::string::npos) fail("the snapshot lacks a reminder");

  // The seconds cycle through the first 1000 of the phase, so no timer
  // ends or fires: every tick is a steady second.
  auto second = [](int i) { return kStart + 2000 + static_cast<std::int64_t>(i % 1000) * 1000; };
  std::vector<double> ratios, ours_ns, ref_ns;
  for (int b = 0; b < kBatches; ++b) {
    auto t = Clock::now();
    for (int i = 0; i < kTicks; ++i) sink = sink + tick(core, second(i)).size();
    const double a = seconds_since(t);
    t = Clock::now();
    for (int i = 0; i < kTicks; ++i) sink = sink + serialize_toolbox_timer_snapshot(snapshot).size();
    const double r = seconds_since(t);
    ratios.push_back(a / r);
    ours_ns.push_back(a / kTicks * 1e9);
    ref_ns.push_back(r / kTicks * 1e9);
    if (!core.pomodoro.is_running || core.reminders.selected.runtime.fired_count != 0) fail("a timer ended during the run");
  }
  const double ratio = median(ratios);
  std::printf("toolbox tick  ours/ref = %.2f  (ours %.0f ns, JSON writer alone %.0f ns a tick, medians of %d batches)\n",
              ratio, median(ours_ns), median(ref_ns), kBatches);
  std::printf("toolbox tick  target ours/ref <= %.2f: %s\n", kTarget, ratio <= kTarget ? "met" : "MISSED");

  EngineCore idle = engine_core_from_config(TimerConfig{});
  idle.persisted_runtime = persisted_runtime_if_changed(idle);
  std::vector<double> idle_ns;
  for (int b = 0; b < kBatches; ++b) {
    const auto t = Clock::now();
    for (int i = 0; i < kTicks; ++i) sink = sink + tick(idle, second(i)).size();
    idle_ns.push_back(seconds_since(t) / kTicks * 1e9);
  }
  const double idle_median = median(idle_ns);
  std::printf("toolbox idle tick  %.0f ns (median of %d batches); target <= %.0f ns: %s\n", idle_median, kBatches,
              kIdleTargetNs, idle_median <= kIdleTargetNs ? "met" : "MISSED");
  return 0;
}
