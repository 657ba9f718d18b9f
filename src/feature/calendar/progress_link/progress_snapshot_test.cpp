#include "feature/calendar/progress_link/progress_snapshot.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kernel/proto/codec.hpp"
#include "kernel/proto/test_hex.hpp"

namespace sorvane::calendar::progress_link {
namespace {

using proto::testing::hex;
using proto::testing::to_hex;
using S = PhaseState;

DeliverableProgress deliverable(std::string title, std::vector<PhaseState> states) {
  DeliverableProgress d{std::move(title), {}};
  for (std::size_t i = 0; i < states.size(); ++i) d.phases.push_back({"p" + std::to_string(i + 1), states[i], false});
  return d;
}

std::vector<PhaseState> many(std::size_t n, PhaseState state) { return std::vector<PhaseState>(n, state); }

// Two deliverables, the second phase active and awaiting feedback.
ProjectProgress small_project() {
  ProjectProgress p;
  p.deliverables = {{"A", {{"x", S::completed, false}, {"y", S::active, true}}}, {"B", {{"z", S::pending, false}}}};
  p.paused = true;
  p.commissions_ahead = 0;
  p.tracked_seconds = 125;
  return p;
}

constexpr std::string_view kSmallSteps =
    "0A 13 0A 01 41 12 05 0A 01 78 10 03 12 07 0A 01 79 10 02 18 01"
    " 0A 0A 0A 01 42 12 05 0A 01 7A 10 01 18 02";

struct ShapeCase {
  const char* label;
  std::vector<DeliverableProgress> deliverables;
  std::vector<std::size_t> group_sizes;
  std::vector<std::string> group_names;
  std::int32_t omitted;
  std::int32_t position;
};

TEST(BuildSteps, ShapeOfGroupsOmittedAndPosition) {
  std::vector<PhaseState> past_shown = many(40, S::completed);
  past_shown[35] = S::waiting;
  std::vector<PhaseState> huge = many(10'040, S::completed);
  huge.back() = S::pending;

  const std::vector<ShapeCase> cases = {
      {"one deliverable of 40", {deliverable("D", many(40, S::pending))}, {32}, {""}, 8, 1},
      {"second of three active", {deliverable("D", {S::completed, S::active, S::pending})}, {3}, {""}, 0, 2},
      {"all completed", {deliverable("D", many(3, S::completed))}, {3}, {""}, 0, 0},
      {"waiting before pending", {deliverable("D", {S::pending, S::waiting})}, {2}, {""}, 0, 2},
      {"first pending when none active",
       {deliverable("D", {S::completed, S::skipped, S::cancelled, S::pending})}, {4}, {""}, 0, 4},
      {"30 and 5", {deliverable("A", many(30, S::completed)), deliverable("B", many(5, S::pending))},
       {30, 2}, {"A", "B"}, 3, 31},
      {"later deliverable left out", {deliverable("A", many(40, S::completed)), deliverable("B", many(5, S::active))},
       {32}, {"A"}, 13, 41},
      {"empty deliverable makes no group", {deliverable("A", {}), deliverable("B", {S::active})}, {1}, {""}, 0, 1},
      {"current beyond the shown phases", {deliverable("D", past_shown)}, {32}, {""}, 8, 36},
      {"counts capped and position pinned", {deliverable("D", huge)}, {32}, {""}, 10'000, 10'032},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.label);
    ProjectProgress p;
    p.deliverables = c.deliverables;
    auto steps = build_steps(p);
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->groups.size(), c.group_sizes.size());
    for (std::size_t g = 0; g < c.group_sizes.size(); ++g) {
      EXPECT_EQ(steps->groups[g].items.size(), c.group_sizes[g]);
      EXPECT_EQ(steps->groups[g].name, c.group_names[g]);
    }
    EXPECT_EQ(steps->omitted_count, c.omitted);
    EXPECT_EQ(steps->current_position, c.position);
  }
}

TEST(BuildSteps, ItemsKeepOrderStageAndFlagOnlyWhileInProgress) {
  ProjectProgress p;
  const std::vector<PhaseState> states = {S::pending, S::active, S::waiting, S::completed, S::skipped, S::cancelled};
  DeliverableProgress d{"D", {}};
  for (PhaseState s : states) d.phases.push_back({"n" + std::to_string(d.phases.size()), s, true});
  p.deliverables = {d};
  auto steps = build_steps(p);
  ASSERT_TRUE(steps);
  const auto& items = steps->groups.at(0).items;
  ASSERT_EQ(items.size(), states.size());
  const std::vector<std::int32_t> stages = {1, 2, 2, 3, 1, 1};
  const std::vector<bool> flags = {false, true, true, false, false, false};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].name, "n" + std::to_string(i));
    EXPECT_EQ(items[i].stage, stages[i]) << i;
    EXPECT_EQ(items[i].feedback_flag, flags[i]) << i;
  }
}

TEST(BuildSteps, NoPhasesMeansNoSteps) {
  ProjectProgress p;
  EXPECT_FALSE(build_steps(p));
  p.deliverables = {deliverable("A", {}), deliverable("B", {})};
  EXPECT_FALSE(build_steps(p));
}

TEST(BuildSteps, AllCompletedLeavesPositionUnwritten) {
  ProjectProgress p;
  p.deliverables = {{"D", {{"a", S::completed, false}}}};
  EXPECT_EQ(to_hex(proto::encode(*build_steps(p)).value()), "0A 07 12 05 0A 01 61 10 03");
}

TEST(TrackedMinutes, RoundsDownAndClamps) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {-5, 0}, {kMin, 0}, {0, 0}, {59, 0}, {119, 1}, {120, 2},
      {599'999'999, 9'999'999}, {600'000'000, 10'000'000}, {700'000'000, 10'000'000}, {kMax, 10'000'000}};
  for (auto [seconds, minutes] : cases) EXPECT_EQ(tracked_minutes(seconds), minutes) << seconds;
}

TEST(BuildSnapshot, ExactBytesWithEverythingShown) {
  v1::CommissionProgressDisplay all{true, true, true, true, true};
  auto bytes = proto::encode(build_snapshot(small_project(), all, "T")).value();
  EXPECT_EQ(bytes, hex("0A 01 54 10 01 18 00 22 23 " + std::string(kSmallSteps) + " 30 02"));
}

struct GateCase {
  const char* label;
  v1::CommissionProgressDisplay display;
  std::string_view bytes_after_title;
};

TEST(BuildSnapshot, DisplayGatesEachField) {
  const std::vector<GateCase> cases = {
      {"nothing shown", {}, ""},
      {"drafts and drawing add nothing", {false, false, true, true, false}, ""},
      {"queue: paused and a zero queue position", {true, false, false, false, false}, "10 01 18 00"},
      {"steps: paused and steps", {false, true, false, false, false}, "10 01 22 23"},
      {"duration: minutes only", {false, false, false, false, true}, "30 02"},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto snapshot = build_snapshot(small_project(), c.display, "T");
    EXPECT_EQ(snapshot.title, "T");
    auto bytes = proto::encode(snapshot).value();
    auto expected = hex("0A 01 54 " + std::string(c.bytes_after_title));
    if (c.display.steps) expected = proto::testing::join({expected, hex(kSmallSteps)});
    EXPECT_EQ(to_hex(bytes), to_hex(expected));
  }
}

TEST(BuildSnapshot, MinutesClampedAndStepsAbsentWithoutPhases) {
  ProjectProgress p;
  p.tracked_seconds = 700'000'000;
  v1::CommissionProgressDisplay steps_and_duration{false, true, false, false, true};
  auto snapshot = build_snapshot(p, steps_and_duration, "");
  EXPECT_EQ(snapshot.minutes, 10'000'000);
  EXPECT_FALSE(snapshot.steps);
  p.tracked_seconds = -5;
  EXPECT_EQ(build_snapshot(p, steps_and_duration, "").minutes, 0);
  EXPECT_EQ(to_hex(proto::encode(build_snapshot(p, steps_and_duration, "")).value()), "30 00");
}

TEST(ProgressDigest, HashesTheEncodedDigestForm) {
  // paused, a zero queue position and the steps; no title and no minutes.
  EXPECT_EQ(progress_digest(small_project()), "8ceedd7c9c589ee73a6315d8908ff91cef248500808fa1f764d318a85b92e695");
  // A project without phases still carries the zero queue position.
  EXPECT_EQ(progress_digest(ProjectProgress{}), "78a23af8da46b1b37e8767921a2d3f528fdc8eca37cea8aea775fd2b283d3776");
}

TEST(ProgressDigest, ChangesWithProgressOnly) {
  const std::string base = progress_digest(small_project());

  ProjectProgress minutes = small_project();
  minutes.tracked_seconds = 99'999;
  EXPECT_EQ(progress_digest(minutes), base);

  using Edit = void (*)(ProjectProgress&);
  const std::vector<std::pair<const char*, Edit>> changes = {
      {"phase state", [](ProjectProgress& p) { p.deliverables[1].phases[0].state = S::active; }},
      {"phase title", [](ProjectProgress& p) { p.deliverables[0].phases[0].title = "x2"; }},
      {"deliverable title", [](ProjectProgress& p) { p.deliverables[0].title = "A2"; }},
      {"feedback flag", [](ProjectProgress& p) { p.deliverables[0].phases[1].feedback_flag = false; }},
      {"paused", [](ProjectProgress& p) { p.paused = false; }},
      {"queue position", [](ProjectProgress& p) { p.commissions_ahead = 1; }},
  };
  for (const auto& [label, edit] : changes) {
    ProjectProgress p = small_project();
    edit(p);
    EXPECT_NE(progress_digest(p), base) << label;
  }
}

TEST(ShouldSend, ResendsChangedNewOrDayOldProgress) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t now = 1'700'000'000'000;
  struct Case {
    const char* label;
    std::optional<std::string_view> stored;
    std::optional<std::int64_t> sent;
    std::int64_t now;
    bool send;
  };
  const std::vector<Case> cases = {
      {"never stored", std::nullopt, now - 1, now, true},
      {"changed", "other", now - 1, now, true},
      {"same digest never sent", "d", std::nullopt, now, true},
      {"same digest just under a day", "d", now - 86'399'999, now, false},
      {"same digest a day old", "d", now - 86'400'000, now, true},
      {"sent in the future", "d", now + 5, now, false},
      {"age overflows upward", "d", kMin, kMax, true},
      {"age overflows downward", "d", kMax, kMin, false},
  };
  for (const Case& c : cases) EXPECT_EQ(should_send("d", c.stored, c.sent, c.now), c.send) << c.label;
}

}  // namespace
}  // namespace sorvane::calendar::progress_link
