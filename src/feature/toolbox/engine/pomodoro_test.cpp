#include "feature/toolbox/engine/pomodoro.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "feature/toolbox/engine/clock.hpp"

namespace sorvane::toolbox {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kT0 = 1'700'000'000'000;

EngineCore core_of(std::uint32_t focus = 25, std::uint32_t short_break = 5, std::uint32_t long_break = 15) {
  TimerConfig c;
  c.duration_minutes = focus;
  c.short_break_minutes = short_break;
  c.long_break_minutes = long_break;
  return engine_core_from_config(c);
}

enum class Cond { idle, running, paused };

EngineCore in(Cond cond, Phase phase, std::int64_t now = kT0) {
  EngineCore core = core_of();
  core.pomodoro.phase = phase;
  core.pomodoro.remaining_seconds = phase_seconds(core, phase);
  if (cond != Cond::idle) {
    EXPECT_TRUE(start_pomodoro(core, now - 60'000));
    if (cond == Cond::paused) EXPECT_TRUE(pause_pomodoro(core, now - 30'000));
  }
  return core;
}

TEST(Pomodoro, CommandMatrix) {
  enum class Op { start, pause, resume };
  struct Case {
    Cond from;
    Op op;
    bool allowed;
  };
  const Case cases[] = {
      {Cond::idle, Op::start, true},      {Cond::idle, Op::pause, false},   {Cond::idle, Op::resume, false},
      {Cond::running, Op::start, false},  {Cond::running, Op::pause, true}, {Cond::running, Op::resume, false},
      {Cond::paused, Op::start, false},   {Cond::paused, Op::pause, false}, {Cond::paused, Op::resume, true},
  };
  for (Phase phase : {Phase::focus, Phase::short_break, Phase::long_break}) {
    for (const Case& c : cases) {
      EngineCore core = in(c.from, phase);
      const PomodoroRuntime before = core.pomodoro;
      bool ok = false;
      switch (c.op) {
        case Op::start:
          ok = start_pomodoro(core, kT0);
          break;
        case Op::pause:
          ok = pause_pomodoro(core, kT0);
          break;
        case Op::resume:
          ok = resume_pomodoro(core, kT0);
          break;
      }
      EXPECT_EQ(ok, c.allowed) << int(phase) << " " << int(c.from) << " " << int(c.op);
      if (!ok) EXPECT_EQ(core.pomodoro, before) << "a refused transition changes nothing";
    }
  }
}

TEST(Pomodoro, StartPauseResumeKeepTheRemainderAndTheFocusRun) {
  EngineCore core = core_of();
  core.focused_ms = 5000;
  core.last_tick_at_ms = kT0 - 1;
  core.origin = CalendarFocusOrigin{"s", "l", "w"};
  ASSERT_TRUE(start_pomodoro(core, kT0));
  EXPECT_EQ(core.pomodoro.end_at_ms, kT0 + 1'500'000);
  EXPECT_EQ(core.pomodoro.focus_started_at_ms, kT0);
  EXPECT_EQ(core.focused_ms, 0);
  EXPECT_FALSE(core.last_tick_at_ms);
  EXPECT_FALSE(core.origin);

  // 1 ms left rounds up to a second; the deadline passed gives 0.
  EngineCore late = core;
  ASSERT_TRUE(pause_pomodoro(late, kT0 + 1'500'000 - 1));
  EXPECT_EQ(late.pomodoro.remaining_seconds, 1);
  late = core;
  ASSERT_TRUE(pause_pomodoro(late, kT0 + 1'600'000));
  EXPECT_EQ(late.pomodoro.remaining_seconds, 0);

  ASSERT_TRUE(pause_pomodoro(core, kT0 + 10'500));
  EXPECT_EQ(core.pomodoro.remaining_seconds, 1490);
  EXPECT_EQ(core.pomodoro.elapsed_before_ms, 10'500);
  EXPECT_EQ(core.pomodoro.paused_at_ms, kT0 + 10'500);
  ASSERT_TRUE(resume_pomodoro(core, kT0 + 20'000));
  EXPECT_EQ(core.pomodoro.end_at_ms, kT0 + 20'000 + 1'490'000);
  EXPECT_EQ(core.pomodoro.pauses, (std::vector<Pause>{{kT0 + 10'500, kT0 + 20'000}}));
  EXPECT_EQ(core.pomodoro.paused_at_ms, 0);
  EXPECT_EQ(core.pomodoro.run_started_at_ms, kT0 + 20'000);
}

TEST(Pomodoro, AFocusRunKeepsFortyEightPauses) {
  for (int cycles : {48, 49, 50}) {
    EngineCore core = core_of();
    ASSERT_TRUE(start_pomodoro(core, kT0));
    std::int64_t now = kT0;
    for (int i = 0; i < cycles; ++i) {
      ASSERT_TRUE(pause_pomodoro(core, now += 1000));
      ASSERT_TRUE(resume_pomodoro(core, now += 1000));
    }
    EXPECT_EQ(core.pomodoro.pauses.size(), 48u) << cycles;
    EXPECT_EQ(core.pomodoro.pauses.front(), (Pause{kT0 + 1000, kT0 + 2000}));
    // Every running stretch still counts.
    EXPECT_EQ(core.pomodoro.elapsed_before_ms, cycles * 1000) << cycles;
  }
}

TEST(Pomodoro, DeadlinesNearTheLimitsSaturate) {
  EngineCore core = core_of();
  core.pomodoro.remaining_seconds = kMax / 100;
  ASSERT_TRUE(start_pomodoro(core, kT0));
  EXPECT_EQ(core.pomodoro.end_at_ms, kMax);
  ASSERT_TRUE(pause_pomodoro(core, -kMax));  // a clock far behind: at most the phase length
  EXPECT_EQ(core.pomodoro.remaining_seconds, 1500);
  ASSERT_TRUE(resume_pomodoro(core, kMax - 10));
  EXPECT_EQ(core.pomodoro.end_at_ms, kMax);
  skip_pomodoro(core, kMax - 10);
  EXPECT_EQ(core.pomodoro.end_at_ms, kMax);
  EXPECT_FALSE(advance_pomodoro(core, kMax - 11));
  EXPECT_TRUE(advance_pomodoro(core, kMax));
}

TEST(Pomodoro, SkipAndResetFromEveryCondition) {
  struct Case {
    Phase from;
    std::uint32_t cycle;
    Phase to;
    std::uint32_t cycle_after;
    bool new_run;
  };
  const Case cases[] = {
      {Phase::focus, 0, Phase::short_break, 1, false},
      {Phase::focus, 3, Phase::long_break, 4, false},
      {Phase::short_break, 2, Phase::focus, 2, true},
      {Phase::long_break, 4, Phase::focus, 0, true},
  };
  for (Cond cond : {Cond::idle, Cond::running, Cond::paused}) {
    for (const Case& c : cases) {
      EngineCore core = in(cond, c.from);
      core.pomodoro.completed_in_cycle = c.cycle;
      core.origin = CalendarFocusOrigin{"s", "l", "w"};
      core.pomodoro.pauses = {{1, 2}};
      skip_pomodoro(core, kT0);
      const PomodoroRuntime& p = core.pomodoro;
      EXPECT_EQ(p.phase, c.to);
      EXPECT_EQ(p.completed_in_cycle, c.cycle_after);
      EXPECT_TRUE(p.is_running);
      EXPECT_FALSE(p.is_paused);
      EXPECT_EQ(p.end_at_ms, kT0 + phase_seconds(core, c.to) * 1000);
      EXPECT_TRUE(p.pauses.empty());
      EXPECT_FALSE(core.origin);
      if (c.new_run) EXPECT_EQ(p.focus_started_at_ms, kT0);

      reset_pomodoro(core);
      EXPECT_EQ(core.pomodoro.phase, Phase::focus);
      EXPECT_FALSE(core.pomodoro.is_running);
      EXPECT_EQ(core.pomodoro.completed_in_cycle, 0u);
      EXPECT_EQ(core.pomodoro.remaining_seconds, 1500);
    }
  }
}

TEST(Pomodoro, AdvanceCompletesTheFocusThenTheBreak) {
  EngineCore core = core_of();
  ASSERT_TRUE(start_pomodoro(core, kT0));
  ASSERT_TRUE(pause_pomodoro(core, kT0 + 60'000));
  ASSERT_TRUE(resume_pomodoro(core, kT0 + 90'000));
  const std::int64_t done_at = core.pomodoro.end_at_ms;
  EXPECT_FALSE(advance_pomodoro(core, done_at - 1));

  auto event = advance_pomodoro(core, done_at);
  ASSERT_TRUE(event);
  const auto& focus = std::get<FocusCompleted>(*event);
  EXPECT_EQ(focus.session.elapsed_seconds, 1500);
  EXPECT_EQ(focus.session.started_at_ms, kT0);
  EXPECT_EQ(focus.session.completed_at_ms, done_at);
  EXPECT_EQ(focus.session.pauses, (std::vector<Pause>{{kT0 + 60'000, kT0 + 90'000}}));
  EXPECT_EQ(focus.duration_minutes, 25u);
  EXPECT_EQ(core.pomodoro.phase, Phase::short_break);
  EXPECT_EQ(core.pomodoro.end_at_ms, done_at + 300'000);
  EXPECT_TRUE(core.pomodoro.pauses.empty());

  event = advance_pomodoro(core, done_at + 300'000);
  ASSERT_TRUE(event);
  EXPECT_FALSE(std::get<BreakEnded>(*event).long_break);
  EXPECT_FALSE(core.pomodoro.is_running);
  EXPECT_EQ(core.pomodoro.phase, Phase::focus);
  EXPECT_EQ(core.pomodoro.remaining_seconds, 1500);
  EXPECT_FALSE(advance_pomodoro(core, done_at + 10'000'000)) << "the next focus waits for a command";
}

TEST(Pomodoro, TheFourthFocusStartsTheLongBreak) {
  EngineCore core = core_of();
  std::int64_t now = kT0;
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(start_pomodoro(core, now));
    now = core.pomodoro.end_at_ms;
    ASSERT_TRUE(advance_pomodoro(core, now));
    EXPECT_EQ(core.pomodoro.phase, i < 4 ? Phase::short_break : Phase::long_break) << i;
    now = core.pomodoro.end_at_ms;
    auto ended = advance_pomodoro(core, now);
    ASSERT_TRUE(ended);
    EXPECT_EQ(std::get<BreakEnded>(*ended).long_break, i == 4);
  }
  EXPECT_EQ(core.pomodoro.completed_in_cycle, 0u);
}

TEST(Pomodoro, ElapsedTimeNeverGoesNegative) {
  EngineCore core = core_of();
  ASSERT_TRUE(start_pomodoro(core, kT0));
  core.pomodoro.run_started_at_ms = kT0 + 10'000'000;  // a clock that stepped back
  core.pomodoro.elapsed_before_ms = -5000;
  auto event = advance_pomodoro(core, core.pomodoro.end_at_ms);
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<FocusCompleted>(*event).session.elapsed_seconds, 0);
}

PersistedPomodoro stored(std::string phase, bool running, bool paused, std::int64_t end, std::int64_t remaining,
                         std::uint32_t duration = 25) {
  PersistedPomodoro p;
  p.phase = std::move(phase);
  p.is_running = running;
  p.is_paused = paused;
  p.completed_in_cycle = 2;
  p.duration_minutes = duration;
  p.end_at_ms = end;
  p.remaining_seconds = remaining;
  p.focus_started_at_ms = kT0 - 100'000;
  p.run_started_at_ms = kT0 - 50'000;
  p.elapsed_before_ms = -3;
  p.pauses = {{kT0 - 80'000, kT0 - 50'000}};
  p.paused_at_ms = paused ? kT0 - 1000 : 0;
  return p;
}

TEST(Pomodoro, Restores) {
  struct Case {
    const char* name;
    PersistedPomodoro from;
    Phase phase;
    bool running, paused;
    std::int64_t end;  // when running
    std::int64_t remaining;
    std::uint32_t cycle;
  };
  const Case cases[] = {
      {"a deadline ahead", stored("focus", true, false, kT0 + 600'000, 700), Phase::focus, true, false,
       kT0 + 600'000, 700, 2},
      {"a deadline beyond the phase length", stored("focus", true, false, kT0 + 9'000'000, 1500), Phase::focus, true,
       false, kT0 + 1'500'000, 1500, 2},
      {"a passed deadline", stored("focus", true, false, kT0 - 1, 10), Phase::focus, false, false, 0, 1500, 2},
      {"a passed long break", stored("long_break", true, false, kT0, 10), Phase::focus, false, false, 0, 1500, 0},
      {"paused with an oversized remainder", stored("short_break", true, true, kT0 - 99, 9999), Phase::short_break,
       true, true, kT0 - 99, 300, 2},
      {"paused with a negative remainder", stored("focus", true, true, kT0, -5), Phase::focus, true, true, kT0, 0, 2},
      {"idle in a break", stored("short_break", false, false, 0, 7), Phase::focus, false, false, 0, 1500, 2},
  };
  for (const Case& c : cases) {
    EngineCore core = core_of();
    restore_pomodoro(core, c.from, kT0);
    const PomodoroRuntime& p = core.pomodoro;
    EXPECT_EQ(p.phase, c.phase) << c.name;
    EXPECT_EQ(p.is_running, c.running) << c.name;
    EXPECT_EQ(p.is_paused, c.paused) << c.name;
    if (c.running) EXPECT_EQ(p.end_at_ms, c.end) << c.name;
    EXPECT_EQ(p.remaining_seconds, c.remaining) << c.name;
    EXPECT_EQ(p.completed_in_cycle, c.cycle) << c.name;
  }

  EngineCore focus = core_of();
  restore_pomodoro(focus, stored("focus", true, true, kT0 + 1000, 100), kT0);
  EXPECT_EQ(focus.pomodoro.focus_started_at_ms, kT0 - 100'000);
  EXPECT_EQ(focus.pomodoro.elapsed_before_ms, 0);
  EXPECT_EQ(focus.pomodoro.paused_at_ms, kT0 - 1000);
  EXPECT_EQ(focus.pomodoro.pauses.size(), 1u);

  for (PersistedPomodoro ignored : {stored("focus", true, false, kT0 + 1000, 1, 30), stored("Focus", true, false, kT0 + 1000, 1)}) {
    EngineCore core = core_of();
    const PomodoroRuntime before = core.pomodoro;
    restore_pomodoro(core, ignored, kT0);
    EXPECT_EQ(core.pomodoro, before) << "another focus length or an unknown phase is not restored";
  }
}

TEST(Pomodoro, TheRuntimeRecordChangesOnlyWithTheState) {
  EngineCore core = core_of();
  auto first = persisted_runtime_if_changed(core);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->reminders.empty());
  core.persisted_runtime = first;
  EXPECT_FALSE(persisted_runtime_if_changed(core));
  ASSERT_TRUE(start_pomodoro(core, kT0));
  auto second = persisted_runtime_if_changed(core);
  ASSERT_TRUE(second);
  EXPECT_EQ(serialize_persisted_runtime(*second),
            R"({"pomodoro":{"phase":"focus","is_running":true,"is_paused":false,"completed_in_cycle":0,)"
            R"("duration_minutes":25,"end_at_ms":1700001500000,"remaining_seconds":1500,)"
            R"("focus_started_at_ms":1700000000000,"run_started_at_ms":1700000000000,"elapsed_before_ms":0}})");
  core.persisted_runtime = second;
  EXPECT_FALSE(persisted_runtime_if_changed(core)) << "a running countdown alone does not change the record";
}

}  // namespace
}  // namespace sorvane::toolbox
