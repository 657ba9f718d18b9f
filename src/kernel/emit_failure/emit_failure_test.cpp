#include "kernel/emit_failure/emit_failure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/logging/testing.hpp"

namespace sorvane::emit_failure {
namespace {

struct Throttled {
  std::uint64_t now = 0;
  EmitFailureThrottle throttle{[this] { return now; }};
  logging::LogCapture capture;

  // The "suppressed" count of the line the failure wrote, or -1 for none.
  long fail(std::string_view event, std::uint64_t at) {
    now = at;
    capture.clear();
    throttle.log(event, "EventName(\"bad\")");
    const auto lines = capture.lines();
    if (lines.empty()) return -1;
    EXPECT_EQ(lines.size(), 1u);
    const auto at_count = lines[0].find("\"suppressed\":");
    EXPECT_NE(lines[0].find("\"operation\":\"" + std::string(event) + "\""), std::string::npos) << lines[0];
    return std::stol(lines[0].substr(at_count + 13));
  }
};

TEST(EmitFailure, LineCarriesTheShellErrorAndItsCount) {
  Throttled t;
  t.now = 7;
  t.throttle.log("toolbox:timer", "EventName(\"bad\")");
  const auto lines = t.capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("level":"WARN","fields":{"message":"Shell emit failed","event_name":"shell.emit_failed",)"
                          R"("operation":"toolbox:timer","outcome":"failure","suppressed":0,)"
                          R"x("error":"EventName(\"bad\")"},"target":"sorvane_client_lib::kernel::emit_failure"})x"),
            std::string::npos)
      << lines[0];
}

TEST(EmitFailure, OneLinePerNameEveryTenMinutes) {
  Throttled t;
  EXPECT_EQ(t.fail("notes:changed", 1000), 0);
  EXPECT_EQ(t.fail("notes:changed", 1000 + 599'999), -1);
  EXPECT_EQ(t.fail("prefs:changed", 1000 + 599'999), 0);  // names are throttled apart
  EXPECT_EQ(t.fail("notes:changed", 1000 + 600'000), 1);
  EXPECT_EQ(t.fail("notes:changed", 1000 + 600'001), -1);
  EXPECT_EQ(t.fail("notes:changed", 1000 + 600'002), -1);
  EXPECT_EQ(t.fail("notes:changed", 1000 + 1'200'000), 2);
  // A clock reading behind the last line counts as no time passed.
  EXPECT_EQ(t.fail("notes:changed", 5), -1);
}

TEST(EmitFailure, NamesPastTheSixtyFourthShareOneEntry) {
  Throttled t;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(t.fail("tracked:" + std::to_string(i), 0), 0);
  EXPECT_EQ(t.fail("late:a", 10), 0);   // the first under "other"
  EXPECT_EQ(t.fail("late:b", 20), -1);  // shares its window
  EXPECT_EQ(t.fail("late:a", 30), -1);
  EXPECT_EQ(t.fail("tracked:5", 40), -1);  // tracked names keep their own windows
  EXPECT_EQ(t.fail("late:c", 600'010), 2);
  EXPECT_EQ(t.fail("tracked:5", 600'000), 1);
  EXPECT_EQ(t.fail("tracked:6", 600'000), 0);
}

TEST(EmitFailure, ProcessWideLogWrites) {
  logging::LogCapture capture;
  log_emit_failure("emit-failure-test:once", "Boom");
  log_emit_failure("emit-failure-test:once", "Boom");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("operation":"emit-failure-test:once")"), std::string::npos);
  EXPECT_LE(process_uptime_ms(), process_uptime_ms());
}

}  // namespace
}  // namespace sorvane::emit_failure
