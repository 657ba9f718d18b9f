#include "kernel/logging/filter.hpp"

#include <gtest/gtest.h>

namespace sorvane::logging {
namespace {

TEST(Filter, DirectivesDecidePerLevelAndTarget) {
  // Each probe is "level target"; the row lists the probes that pass.
  struct Probe {
    Level level;
    const char* target;
  };
  const Probe probes[] = {
      {Level::debug, "app"},          {Level::info, "app"},           {Level::warn, "app"},
      {Level::debug, "kernel::db"},   {Level::trace, "kernel::db::pool"},
      {Level::debug, "kernel::dbx"},  {Level::info, "kernel::db"},    {Level::error, "transport"},
  };
  struct Case {
    const char* directives;
    const char* passing;  // one letter per probe: y passes, n does not
  } cases[] = {
      {"info", "nyynnnyy"},
      {"warn", "nnynnnny"},
      {"TRACE", "yyyyyyyy"},
      {"off", "nnnnnnnn"},
      {"warn,kernel::db=debug", "nnyynnyy"},
      {"kernel::db=trace", "nyyyynyy"},  // others keep INFO
      {" error , kernel::db = info ", "nnnnnnyy"},
      {"info,kernel::db=off", "nyynnnny"},
      {"kernel=error,kernel::db=debug", "nyyynnyy"},  // the longest target wins
      {"kernel::db=debug,kernel::db=error,", "nyynnnny"},  // a repeated target keeps the last
      {"debug,info", "nyynnnyy"},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    for (std::size_t i = 0; i < std::size(probes); ++i) {
      EXPECT_EQ(filter->enabled(probes[i].level, probes[i].target), c.passing[i] == 'y')
          << c.directives << " / " << level_text(probes[i].level) << " " << probes[i].target;
    }
  }
}

TEST(Filter, MalformedDirectivesDoNotParse) {
  for (const char* text : {"", " , ", "loud", "kernel::db", "=debug", "kernel::db=", "kernel::db=verbose",
                           "info,nonsense", "warn;debug"}) {
    EXPECT_FALSE(Filter::parse(text)) << '"' << text << '"';
  }
}

TEST(Filter, EnvironmentFilterFallsBackToInfo) {
  struct Case {
    const char* value;  // null: unset
    bool debug_passes;
    bool info_passes;
  } cases[] = {
      {nullptr, false, true},
      {"debug", true, true},
      {"error", false, false},
      {"not a filter", false, true},
      {"", false, true},
  };
  for (const auto& c : cases) {
    auto filter = Filter::from_environment([&](const char* name) -> const char* {
      return std::string_view(name) == "SORVANE_LOG" ? c.value : nullptr;
    });
    EXPECT_EQ(filter.enabled(Level::debug, "app"), c.debug_passes) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(filter.enabled(Level::info, "app"), c.info_passes) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace sorvane::logging
