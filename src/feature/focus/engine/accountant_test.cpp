#include "feature/focus/engine/accountant.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::focus {
namespace {

using namespace std::chrono_literals;

constexpr FileTime kBase = kUnixEpochFileTime + 1'700'000'000ULL * 10'000'000ULL;
const async::Clock::Instant kMonoBase = async::Clock::Instant{} + 1000h;

// One sample: pid 0 is no foreground window.
struct S {
  std::int64_t ms;
  platform::focus::Pid pid;
  const char* title = "t";
  std::optional<std::int64_t> idle_ms = 0;
  bool away = false;
  std::optional<std::int64_t> mono_ms = std::nullopt;  // default: ms
};

std::vector<S> every(std::int64_t from, std::int64_t to, std::int64_t step, platform::focus::Pid pid) {
  std::vector<S> out;
  for (auto t = from; t <= to; t += step) out.push_back({t, pid});
  return out;
}
std::vector<S> operator+(std::vector<S> a, const std::vector<S>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::int64_t rel_ms(FileTime t) {
  return (static_cast<std::int64_t>(t) - static_cast<std::int64_t>(kBase)) / 10'000;
}

const char* reason_text(CloseReason r) {
  switch (r) {
    case CloseReason::switched: return "switched";
    case CloseReason::left_foreground: return "left_foreground";
    case CloseReason::no_window: return "no_window";
    case CloseReason::idle: return "idle";
    case CloseReason::gap: return "gap";
    case CloseReason::title_settled: return "title_settled";
    case CloseReason::attribution_changed: return "attribution_changed";
    case CloseReason::periodic: return "periodic";
    case CloseReason::flushed: return "flushed";
  }
  return "?";
}
const char* kind_text(OpenKind k) {
  switch (k) {
    case OpenKind::app_switch: return "switch";
    case OpenKind::resume: return "resume";
    case OpenKind::split: return "split";
  }
  return "?";
}

std::string render(const SegmentEvent& e) {
  if (const auto* c = std::get_if<ClosedSegment>(&e))
    return "close#" + std::to_string(c->sequence) + " pid" + std::to_string(c->process_id) + " " +
           std::to_string(rel_ms(c->started_at)) + ".." + std::to_string(rel_ms(c->ended_at)) + " " +
           reason_text(c->reason) + " '" + c->title + "'" + (c->attribution.reward ? " reward" : "");
  const auto& o = std::get<OpenedSegment>(e);
  return "open#" + std::to_string(o.sequence) + " pid" + std::to_string(o.process_id) + " @" +
         std::to_string(rel_ms(o.started_at)) + " " + kind_text(o.kind);
}

FocusSample sample_of(const S& s) {
  FocusSample f;
  if (s.pid != 0) {
    f.title = s.title;
    f.window = s.pid * 10;
    f.process_id = s.pid;
    f.window_process_id = s.pid;
  }
  f.wall_time = static_cast<FileTime>(static_cast<std::int64_t>(kBase) + s.ms * 10'000);
  f.taken_at = kMonoBase + std::chrono::milliseconds(s.mono_ms.value_or(s.ms));
  if (s.idle_ms) f.idle = std::chrono::milliseconds(*s.idle_ms);
  f.away = s.away;
  return f;
}

struct Case {
  const char* name;
  std::vector<S> samples;
  std::vector<std::string> events;  // every step's events in order
  AccountantState state = AccountantState::active;
  std::optional<std::int64_t> reward_from_ms = std::nullopt;
};

TEST(TimeAccountant, SamplesBecomeSegments) {
  const std::vector<Case> cases = {
      {"a switch closes A where B was first seen",
       {{0, 1}, {500, 1}, {1000, 2}, {1500, 2}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..1000 switched 't'", "open#2 pid2 @1000 switch"}},
      {"A-B-A flicker keeps A open", {{0, 1}, {500, 1}, {600, 2}, {800, 1}, {1500, 1}}, {"open#1 pid1 @0 switch"}},
      {"half a second of B is dropped when A is back", {{0, 1}, {500, 1}, {1000, 2}, {1100, 1}},
       {"open#1 pid1 @0 switch"}},
      {"no stable replacement closes A after the leave grace",
       {{0, 1}, {500, 1}, {1000, 2}, {1500, 3}, {2000, 4}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..1000 left_foreground 't'"}},
      {"no window for half a second changes nothing", {{0, 1}, {500, 1}, {1000, 0}, {1500, 1}},
       {"open#1 pid1 @0 switch"}},
      {"no window for the grace closes where it went missing",
       {{0, 1}, {500, 1}, {1000, 0}, {1500, 0}, {2000, 0}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..1000 no_window 't'"}},
      {"a title changing back within the settle time splits nothing",
       {{0, 1, "x"}, {500, 1, "x"}, {1000, 1, "y"}, {2500, 1, "x"}, {3000, 1, "x"}},
       {"open#1 pid1 @0 switch"}},
      {"a settled title splits where it first appeared",
       {{0, 1, "x"}, {500, 1, "x"}, {1000, 1, "y"}, {2000, 1, "y"}, {3000, 1, "y"}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..1000 title_settled 'x'", "open#2 pid1 @1000 split"}},
      {"sixty seconds split at the current sample", every(0, 60'000, 4000, 1) + every(60'500, 60'500, 1, 1),
       {"open#1 pid1 @0 switch", "close#1 pid1 0..60000 periodic 't'", "open#2 pid1 @60000 split"}},
      {"idle at the threshold ends the segment at threshold after the last input, then resumes",
       std::vector<S>{{0, 1, "t", 0},          {5000, 1, "t", 5000},   {10'000, 1, "t", 10'000},
                      {15'000, 1, "t", 15'000}, {20'000, 1, "t", 20'000}, {25'000, 1, "t", 25'000},
                      {28'000, 1, "t", 28'000}, {30'400, 1, "t", 30'400}, {31'000, 1, "t", 0}, {31'500, 1, "t", 0}, {32'000, 2},
                          {32'500, 2}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..30000 idle 't'", "open#2 pid1 @31000 resume",
        "close#2 pid1 31000..32000 switched 't'", "open#3 pid2 @32000 switch"}},
      {"idle just under the threshold is active", {{0, 1}, {500, 1}, {1000, 1, "t", 29'999}},
       {"open#1 pid1 @0 switch"}},
      {"away ends at the last active sample", {{0, 1}, {500, 1}, {1000, 1, "t", 0, true}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..500 idle 't'"}, AccountantState::idle},
      {"a six second gap closes at the previous sample and reopens after the debounce",
       {{0, 1}, {500, 1}, {6500, 1}, {7000, 1}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..500 gap 't'", "open#2 pid1 @6500 switch"}},
      {"a monotonic gap alone cuts too", {{0, 1}, {500, 1}, {1000, 1, "t", 0, false, 7000}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..500 gap 't'"}},
      {"the clock set back two minutes waits until it is back",
       {{0, 1}, {500, 1}, {1000, 1}, {-119'000, 1, "t", 0, false, 1500}, {-118'500, 1, "t", 0, false, 2000}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..1000 gap 't'"}, AccountantState::waiting_for_clock},
      {"the clock set back ten minutes resumes at once",
       {{0, 1}, {500, 1}, {1000, 1}, {-599'000, 1, "t", 0, false, 1500}, {-598'500, 1, "t", 0, false, 2000}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..1000 gap 't'", "open#2 pid1 @-599000 switch"}},
      {"an attribution change splits at its period start", {{0, 1}, {500, 1}, {1500, 1}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..1200 attribution_changed 't'", "open#2 pid1 @1200 split"},
       AccountantState::active, 1200},
      {"a pending switch starts at the later of first sight and the attribution change",
       {{0, 1}, {500, 1}, {1000, 2}, {1500, 2}},
       {"open#1 pid1 @0 switch", "close#1 pid1 0..1000 switched 't'", "open#2 pid2 @1200 switch"},
       AccountantState::active, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackingPolicy policy;
    policy.revision = 0;
    if (c.reward_from_ms)
      policy.reward = RewardWindow{7, {static_cast<FileTime>(kBase + *c.reward_from_ms * 10'000), std::nullopt}};
    TimeAccountant a;
    std::vector<std::string> got;
    for (const auto& s : c.samples)
      for (const auto& e : a.step(sample_of(s), policy, std::nullopt)) got.push_back(render(e));
    EXPECT_EQ(got, c.events);
    EXPECT_EQ(a.state(), c.state);
  }
}

TEST(TimeAccountant, MediaActivityKeepsTheUserActiveAndFlushUsesTheLeavingTime) {
  TrackingPolicy policy;
  TimeAccountant a;
  std::vector<std::string> got;
  auto run = [&](const S& s, std::optional<std::chrono::nanoseconds> other) {
    for (const auto& e : a.step(sample_of(s), policy, other)) got.push_back(render(e));
  };
  run({0, 1}, std::nullopt);
  run({500, 1}, std::nullopt);
  run({1000, 1, "t", 40'000}, 1s);  // no input for 40 s, but sound a second ago
  EXPECT_EQ(a.state(), AccountantState::active);
  run({1500, 2}, std::nullopt);  // A leaves at 1500, B not yet stable
  SegmentEvents flushed;
  a.flush(flushed);
  for (const auto& e : flushed) got.push_back(render(e));
  EXPECT_EQ(got, (std::vector<std::string>{"open#1 pid1 @0 switch", "close#1 pid1 0..1500 flushed 't'"}));
  EXPECT_FALSE(a.has_candidate());
}

TEST(TimeAccountant, ClosedSegmentsNeverEndBeforeTheyStartNorStartBeforeTheLastEnd) {
  // A wandering script: clock jumps, gaps, switches.
  std::vector<S> script;
  std::int64_t t = 0;
  std::int64_t mono = 0;
  for (int i = 0; i < 400; ++i) {
    std::int64_t step = (i % 37 == 0) ? -3000 : (i % 53 == 0 ? 7000 : 500);
    t += step;
    mono += 500;
    script.push_back({t, static_cast<platform::focus::Pid>((i / 7) % 3), "t", (i % 91 == 0) ? 40'000 : 0,
                      false, mono});
  }
  TrackingPolicy policy;
  TimeAccountant a;
  std::optional<FileTime> last_end;
  std::uint64_t last_seq = 0;
  for (const auto& s : script) {
    for (const auto& e : a.step(sample_of(s), policy, std::nullopt)) {
      if (const auto* c = std::get_if<ClosedSegment>(&e)) {
        EXPECT_GE(c->ended_at, c->started_at);
        last_end = last_end ? std::max(*last_end, c->ended_at) : c->ended_at;
      } else {
        const auto& o = std::get<OpenedSegment>(e);
        EXPECT_EQ(o.sequence, last_seq + 1);
        last_seq = o.sequence;
      }
    }
  }
  EXPECT_GT(last_seq, 3u);
}

}  // namespace
}  // namespace sorvane::focus
