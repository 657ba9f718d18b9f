#include "feature/focus/commands/usage_summary.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "feature/records/db/day_rollup.hpp"

namespace sorvane::focus::commands {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;

const std::string kHere = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kOther = "bbbbbbbb-0000-4000-8000-000000000002";

std::int64_t ms(std::string_view t) { return *records::parse_utc_ms_text(t); }

class UsageSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.open());
    source = std::make_shared<FixedContextSource>(
        std::make_shared<const FocusCommandContext>(FocusCommandContext{f.pool(), "u", kHere, 0, {}, f.clock()}));
  }
  Reply<UsageSummary> summary(UsageSummaryArgs a) {
    return async::run_test(f.runtime(), focus_get_usage_summary(source, std::move(a)));
  }
  void usage(std::string_view id, const std::string& device, std::string_view bundle, std::string_view start,
             std::string_view end, int dirty = 1) {
    f.add_usage(id, device, bundle, start, end, dirty);
    f.run("UPDATE app_usages SET client_event_id = ?2 WHERE id = ?1", id,
          std::string("01900000-0000-7000-8000-00000000000") + std::string(id));
  }
  FocusDbFixture f;
  std::shared_ptr<FocusContextSource> source;
};

TEST_F(UsageSummaryTest, ArgumentsAreCheckedInOrder) {
  auto base = [] { return UsageSummaryArgs{"2024-05-01", "2024-05-01", "day", 0, {}, {}, {}}; };
  auto with = [&](auto change) {
    auto a = base();
    change(a);
    return a;
  };
  const std::int64_t h = 3'600'000;
  struct Case {
    UsageSummaryArgs args;
    std::string message;
  };
  const Case cases[] = {
      {with([](auto& a) { a.to_date = "2024-5-1"; }), "from_date/to_date 期望格式 YYYY-MM-DD"},
      {with([](auto& a) { a.bucket = "Day"; }), "bucket 期望 'day'、'hour' 或 'month'"},
      {with([](auto& a) { a.bucket = "month"; }), "bucket 'month' 需要 visual_bucket_windows"},
      {with([&](auto& a) { a.visual_bucket_windows = std::vector<VisualBucketWindow>{}; }),
       "visual_bucket_windows 数量非法"},
      {with([&](auto& a) {
         a.visual_bucket_windows = std::vector<VisualBucketWindow>{{"2024-05-01", 0, h}, {"2024-05-02", h + 1, 2 * h}};
       }),
       "visual_bucket_windows 必须连续且非空"},
      {with([&](auto& a) { a.visual_bucket_windows = std::vector<VisualBucketWindow>{{"2024-5-1", 0, h}}; }),
       "visual_bucket_windows 必须连续且非空"},
      {with([&](auto& a) { a.visual_bucket_windows = std::vector<VisualBucketWindow>{{"2024-05-01", 0, 833 * h}}; }),
       "visual_bucket_windows 范围过大"},
      {with([](auto& a) { a.focus_bundle_ids.assign(65, "x"); }), "focus_bundle_ids 数量非法"},
      {with([](auto& a) { a.device_ids = std::vector<std::string>{"x"}; }), "device_ids 必须为 UUID 数组"},
      {with([](auto& a) { a.from_date = "2024-02-30"; }), "from_date 非法日期"},
      {with([](auto& a) { a.to_date = "2024-02-30"; }), "to_date 非法日期"},
  };
  for (const auto& c : cases) {
    auto got = summary(c.args);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(json::to_text(got.error()), R"({"code":"invalid_argument","message":")" + c.message + "\"}");
  }
  EXPECT_TRUE(summary(with([&](auto& a) {
    a.visual_bucket_windows = std::vector<VisualBucketWindow>{{"2024-05-01", 0, 832 * h}};
  })));
  EXPECT_TRUE(summary(with([](auto& a) { a.focus_bundle_ids.assign(64, "x"); })));
}

TEST_F(UsageSummaryTest, OverlappingDevicesCountOnceAndSecondsAddUp) {
  // 10:00–11:00 here and 10:30–11:30 elsewhere: 1.5 h of wall time.
  usage("1", kHere, "app.editor", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z");
  usage("2", kOther, "app.browser", "2024-05-01T10:30:00.000Z", "2024-05-01T11:30:00.000Z");
  usage("3", kHere, "app.editor", "2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00.333Z");
  usage("4", kHere, "app.editor", "2024-05-01T13:00:00.000Z", "2024-05-01T14:00:00.000Z", 2);  // refused
  auto got = summary({"2024-05-01", "2024-05-01", "hour", 0, {}, {}, {"app.editor"}});
  ASSERT_TRUE(got) << json::to_text(got.error());
  EXPECT_EQ(got->total_seconds, 5400);
  // 10:30–11:00 is split between the two devices.
  EXPECT_EQ(got->per_device, (std::vector<DeviceSeconds>{{kHere, 2700}, {kOther, 2700}}));
  ASSERT_EQ(got->per_app.size(), 2u);
  EXPECT_EQ(got->per_app[0].bundle_id, "app.browser");
  EXPECT_EQ(got->per_app[0].total_seconds, 2700);
  EXPECT_EQ(got->per_app[1].bundle_id, "app.editor");
  EXPECT_EQ(got->per_app[1].display_name, "app.editor");
  EXPECT_EQ(got->focus_seconds, 3600);
  ASSERT_EQ(got->series.size(), 3u);
  EXPECT_EQ(got->series[0].bucket, "2024-05-01 10");
  EXPECT_EQ(got->series[0].total_seconds, 3600);
  EXPECT_EQ(got->series[0].focus_seconds, 3600);
  EXPECT_EQ(got->series[1].bucket, "2024-05-01 11");
  EXPECT_EQ(got->series[1].total_seconds, 1800);
  EXPECT_EQ(got->series[2].bucket, "2024-05-01 12");
  EXPECT_EQ(got->series[2].total_seconds, 0);
  std::int64_t sum = 0;
  for (const auto& p : got->series) sum += p.total_seconds;
  EXPECT_EQ(sum, got->total_seconds);
  ASSERT_EQ(got->tag_groups.size(), 1u);
  EXPECT_FALSE(got->tag_groups[0].tag);
  EXPECT_EQ(got->tag_groups[0].total_seconds, 5400);

  auto only_other = summary({"2024-05-01", "2024-05-01", "day", 0, std::vector<std::string>{kOther}, {}, {}});
  ASSERT_TRUE(only_other);
  EXPECT_EQ(only_other->total_seconds, 3600);
  EXPECT_EQ(only_other->series.size(), 1u);
}

TEST_F(UsageSummaryTest, HiddenTimeIsLeftOut) {
  usage("1", kHere, "app.editor", "2024-05-01T10:00:00.000Z", "2024-05-01T12:00:00.000Z");
  source = std::make_shared<FixedContextSource>(std::make_shared<const FocusCommandContext>(FocusCommandContext{
      f.pool(), "u", kHere, 0, {{"App.Editor", ms("2024-05-01T10:30:00.000Z"), ms("2024-05-01T11:00:00.000Z")}},
      f.clock()}));
  auto got = summary({"2024-05-01", "2024-05-01", "day", 0, {}, {}, {"app.editor"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->total_seconds, 5400);
  EXPECT_EQ(got->focus_seconds, 5400);
}

}  // namespace
}  // namespace sorvane::focus::commands
