#include "feature/social/creation_record_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace sorvane::social {

void PrintTo(const CreationRecordAppView& a, std::ostream* os) {
  *os << a.app_key << " / " << a.display_name << " / " << a.seconds;
}

namespace {

v1::CreationRecordApp app(std::string key, std::int64_t seconds) {
  return v1::CreationRecordApp{key, "name " + key, seconds};
}

std::vector<std::int64_t> kept_seconds(const CreationRecordSummaryView& view) {
  std::vector<std::int64_t> out;
  for (const auto& a : view.top_apps) out.push_back(a.seconds);
  return out;
}

TEST(CreationRecordSummaryView, KeepsFirstThreeAppsWithTimeInServiceOrder) {
  struct Case {
    std::vector<std::int64_t> seconds;
    std::vector<std::int64_t> kept;
  };
  const Case cases[] = {
      {{0, 50, 40, -1, 30, 20}, {50, 40, 30}},
      {{5, 90, 1}, {5, 90, 1}},  // not sorted
      {{0, -3, std::numeric_limits<std::int64_t>::min()}, {}},
      {{}, {}},
      {{7}, {7}},
  };
  for (const auto& c : cases) {
    v1::CreationRecordSummary summary;
    for (std::size_t i = 0; i < c.seconds.size(); ++i) summary.top_apps.push_back(app(std::to_string(i), c.seconds[i]));
    EXPECT_EQ(kept_seconds(creation_record_summary_view(summary)), c.kept) << testing::PrintToString(c.seconds);
  }

  v1::CreationRecordSummary summary;
  summary.top_apps = {app("a", 0), app("b", 50), app("c", 40)};
  auto view = creation_record_summary_view(summary);
  ASSERT_EQ(view.top_apps.size(), 2u);
  EXPECT_EQ(view.top_apps[0], (CreationRecordAppView{"b", "name b", 50}));
  EXPECT_EQ(view.top_apps[1], (CreationRecordAppView{"c", "name c", 40}));
}

TEST(CreationRecordSummaryView, BringsNumbersIntoTheirRanges) {
  constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
  constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seven_secs, twenty_eight_secs;
    std::int32_t seven_days, twenty_eight_days;
    std::int64_t want_seven_secs, want_twenty_eight_secs;
    std::int32_t want_seven_days, want_twenty_eight_days;
  };
  const Case cases[] = {
      {100, -5, 9, -2, 100, 0, 7, 0},
      {-1, 3600, -1, 29, 0, 3600, 0, 28},
      {0, 0, 7, 28, 0, 0, 7, 28},
      {i64_min, i64_max, i32_max, i32_min, 0, i64_max, 7, 0},
      {1, 1, 3, 12, 1, 1, 3, 12},
  };
  for (const auto& c : cases) {
    v1::CreationRecordSummary summary;
    summary.seven_day_seconds = c.seven_secs;
    summary.twenty_eight_day_seconds = c.twenty_eight_secs;
    summary.seven_day_active_days = c.seven_days;
    summary.twenty_eight_day_active_days = c.twenty_eight_days;
    auto view = creation_record_summary_view(summary);
    EXPECT_EQ(view.seven_day_seconds, c.want_seven_secs);
    EXPECT_EQ(view.twenty_eight_day_seconds, c.want_twenty_eight_secs);
    EXPECT_EQ(view.seven_day_active_days, c.want_seven_days);
    EXPECT_EQ(view.twenty_eight_day_active_days, c.want_twenty_eight_days);
  }
}

TEST(CreationRecordSummaryView, JsonKeepsTheFixedKeyOrder) {
  v1::CreationRecordSummary summary;
  summary.window_end_date = "2024-05-31";
  summary.seven_day_seconds = 7200;
  summary.seven_day_active_days = 3;
  summary.twenty_eight_day_seconds = 36000;
  summary.twenty_eight_day_active_days = 12;
  summary.top_apps = {{"code.exe", "Code \"IDE\"", 3600}, {"x", "X", 0}};
  EXPECT_EQ(json::encode(creation_record_summary_view(summary)),
            R"({"window_end_date":"2024-05-31","seven_day_seconds":7200,"seven_day_active_days":3,)"
            R"("twenty_eight_day_seconds":36000,"twenty_eight_day_active_days":12,)"
            R"("top_apps":[{"app_key":"code.exe","display_name":"Code \"IDE\"","seconds":3600}]})");

  EXPECT_EQ(json::encode(creation_record_summary_view(v1::CreationRecordSummary{})),
            R"({"window_end_date":"","seven_day_seconds":0,"seven_day_active_days":0,)"
            R"("twenty_eight_day_seconds":0,"twenty_eight_day_active_days":0,"top_apps":[]})");
}

TEST(CreationRecordSummaryView, AbsentSummaryHasNoView) {
  EXPECT_EQ(creation_record_summary_view(std::optional<v1::CreationRecordSummary>{}), std::nullopt);
  std::optional<v1::CreationRecordSummary> present = v1::CreationRecordSummary{.window_end_date = "2024-01-01"};
  auto view = creation_record_summary_view(present);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->window_end_date, "2024-01-01");
}

}  // namespace
}  // namespace sorvane::social
