#pragma once
// The pomodoro's transitions, the runtime record that survives a restart, and
// the configuration taken back out of the engine core. Memory only: the
// caller holds the engine core lock and passes the time.

#include <cstdint>
#include <optional>
#include <variant>

#include "feature/toolbox/engine/types.hpp"

namespace sorvane::toolbox {

// Length of a phase in minutes.
std::uint32_t phase_minutes(const EngineCore& core, Phase phase);
inline std::int64_t phase_seconds(const EngineCore& core, Phase phase) {
  return static_cast<std::int64_t>(phase_minutes(core, phase)) * 60;
}

struct FocusCompleted {
  SessionRecordInput session;
  std::uint32_t duration_minutes = 0;
};
struct BreakEnded {
  bool long_break = false;
};
using PomodoroEvent = std::variant<FocusCompleted, BreakEnded>;

// At most one event: a due focus phase completes and its break starts; a due
// break ends and the pomodoro waits idle in the focus phase.
std::optional<PomodoroEvent> advance_pomodoro(EngineCore& core, std::int64_t now_ms);

// Moves to the next phase, which runs at once; whether a new focus run began.
bool skip_to_next_phase(EngineCore& core, std::int64_t now_ms);

// Applies a stored pomodoro when its phase is known and its focus length is
// the current one.
void restore_pomodoro(EngineCore& core, const PersistedPomodoro& stored, std::int64_t now_ms);
// The first call after a load applies the restored runtime; whether there
// was one.
bool apply_restored_runtime(EngineCore& core, std::int64_t now_ms);

// The runtime record of the core (the pomodoro, and the started reminder
// timers), and that record only when it differs from the last one saved.
TimerRuntime build_persisted_runtime(const EngineCore& core);
std::optional<TimerRuntime> persisted_runtime_if_changed(const EngineCore& core);

TimerConfig snapshot_timer_config(const EngineCore& core);

// The commands' transitions: false (nothing changed) when the state does
// not allow them.
bool start_pomodoro(EngineCore& core, std::int64_t now_ms);
bool start_pomodoro_with_origin(EngineCore& core, std::int64_t now_ms, CalendarFocusOrigin origin);
bool pause_pomodoro(EngineCore& core, std::int64_t now_ms);
bool resume_pomodoro(EngineCore& core, std::int64_t now_ms);
void skip_pomodoro(EngineCore& core, std::int64_t now_ms);
void reset_pomodoro(EngineCore& core);

}  // namespace sorvane::toolbox
