#include "feature/focus/commands/period_totals.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "feature/records/db/day_rollup.hpp"

namespace sorvane::focus::commands {
namespace {

using db::testing::FocusDbFixture;
const std::string kHere = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kOther = "bbbbbbbb-0000-4000-8000-000000000002";
std::int64_t ms(std::string_view t) { return *records::parse_utc_ms_text(t); }

class PeriodTotalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.open());
    source = std::make_shared<FixedContextSource>(std::make_shared<const FocusCommandContext>(FocusCommandContext{
        f.pool(), "u", kHere, 0, {{"app.hidden", ms("2024-05-01T00:00:00.000Z"), std::nullopt}}, f.clock(), nullptr}));
    // Two devices overlapping 10:30–11:00 on the focus app; a refused row; a hidden app.
    f.add_usage("1", kHere, "app.focus", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z");
    f.add_usage("2", kOther, "app.focus", "2024-05-01T10:30:00.000Z", "2024-05-01T11:30:00.000Z");
    f.add_usage("3", kHere, "app.other", "2024-05-01T23:30:00.000Z", "2024-05-02T00:30:00.000Z");
    f.add_usage("4", kHere, "app.focus", "2024-05-02T10:00:00.000Z", "2024-05-02T11:00:00.000Z", 2);
    f.add_usage("5", kHere, "app.hidden", "2024-05-02T12:00:00.000Z", "2024-05-02T13:00:00.000Z");
  }
  const std::int64_t d1 = ms("2024-05-01T00:00:00.000Z"), d2 = ms("2024-05-02T00:00:00.000Z"),
                     d3 = ms("2024-05-03T00:00:00.000Z");
  FocusDbFixture f;
  std::shared_ptr<FocusContextSource> source;
};

TEST_F(PeriodTotalsTest, WindowsCountUnionsOnce) {
  auto got = async::run_test(f.runtime(), focus_get_period_totals(source, {{{"2024-05-01", d1, d2}, {"2024-05-02", d2, d3}},
                                                                           {"app.focus"},
                                                                           {}}));
  ASSERT_TRUE(got) << json::to_text(got.error());
  EXPECT_EQ(got->days, (std::vector<DayTotals>{{"2024-05-01", 7200, 5400}, {"2024-05-02", 1800, 0}}));
  EXPECT_EQ(got->active_seconds, 9000u);
  EXPECT_EQ(got->focus_seconds, 5400u);
  auto one_device = async::run_test(
      f.runtime(), focus_get_period_totals(source, {{{"2024-05-01", d1, d2}}, {"app.focus"}, std::vector<std::string>{kOther}}));
  ASSERT_TRUE(one_device);
  EXPECT_EQ(one_device->focus_seconds, 3600u);
  auto bad = async::run_test(f.runtime(), focus_get_period_totals(source, {{{"2024-05-01", d1, d2}},
                                                                           std::vector<std::string>(65, "x"), {}}));
  EXPECT_EQ(json::to_text(bad.error()), R"({"code":"invalid_argument","message":"focus_bundle_ids 数量非法"})");
}

TEST_F(PeriodTotalsTest, SpanGroupsMeasureFocusInsideTheirSpans) {
  const std::int64_t t1030 = ms("2024-05-01T10:30:00.000Z"), t1100 = ms("2024-05-01T11:00:00.000Z");
  SpanFocusArgs args{{{"a", {{t1030, t1100 + 60'000}, {t1030, t1100}}},  // overlapping spans count once
                      {"b", {{d2, d3}}},
                      {"a", {{t1100, t1100}}}},
                     {"app.focus"}};
  auto got = async::run_test(f.runtime(), focus_get_span_focus(source, args));
  ASSERT_TRUE(got) << json::to_text(got.error());
  EXPECT_EQ(*got, (std::vector<SpanFocusTotal>{{"a", 1860}, {"b", 0}, {"a", 0}}));

  struct Case {
    SpanFocusArgs args;
    std::string message;
  };
  const Case cases[] = {
      {{{{"", {}}}, {"x"}}, "key 需为 1–256 个 UTF-8 字节"},
      {{{{std::string(257, 'k'), {}}}, {"x"}}, "key 需为 1–256 个 UTF-8 字节"},
      {{{{"k", {{5, 4}}}}, {"x"}}, "span 非法"},
      {{{{"k", {{-1, 4}}}}, {"x"}}, "span 非法"},
  };
  for (const auto& c : cases) {
    auto bad = async::run_test(f.runtime(), focus_get_span_focus(source, c.args));
    ASSERT_FALSE(bad);
    EXPECT_EQ(json::to_text(bad.error()), R"({"code":"invalid_argument","message":")" + c.message + "\"}");
  }
  auto none = async::run_test(f.runtime(), focus_get_span_focus(source, {{{"k", {{d1, d3}}}}, {}}));
  EXPECT_EQ(*none, (std::vector<SpanFocusTotal>{{"k", 0}}));
}

}  // namespace
}  // namespace sorvane::focus::commands
