#include "feature/focus/commands/range_reads.hpp"

#include <gtest/gtest.h>

#include <set>

#include "feature/focus/db/testing.hpp"
#include "feature/records/db/day_rollup.hpp"
#include "feature/records/db/usage_queries.hpp"

namespace sorvane::focus::commands {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;

const std::string kHere = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kOther = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string kThird = "cccccccc-0000-4000-8000-000000000003";

std::int64_t ms(std::string_view t) { return *records::parse_utc_ms_text(t); }

class RangeReads : public ::testing::Test {
 protected:
  void SetUp() override {
    f.clock()->set_wall_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms("2024-06-30T12:00:00.000Z"))));
    ASSERT_TRUE(f.open());
    use_hidden({});
  }
  void use_hidden(std::vector<BlacklistInterval> hidden) {
    source = std::make_shared<FixedContextSource>(std::make_shared<const FocusCommandContext>(
        FocusCommandContext{f.pool(), "u", kHere, 0, std::move(hidden), f.clock()}));
  }
  template <class T>
  T run(awaitable<T> a) {
    return async::run_test(f.runtime(), std::move(a));
  }
  Reply<std::vector<FocusBlockDto>> blocks(DateRangeArgs a) { return run(focus_get_blocks_range(source, std::move(a))); }
  Reply<std::vector<std::string>> dates(DateRangeArgs a) { return run(focus_dates_with_data(source, std::move(a))); }
  Reply<std::vector<RecordDevice>> devices() { return run(focus_list_record_devices(source)); }
  void usage(std::string_view id, const std::string& device, std::string_view bundle, std::string_view start,
             std::string_view end, std::int64_t duration_ms, int dirty = 1) {
    f.add_usage(id, device, bundle, start, end, dirty);
    f.run("UPDATE app_usages SET duration_ms = ?2 WHERE id = ?1", id, duration_ms);
  }
  FocusDbFixture f;
  std::shared_ptr<FocusContextSource> source;
};

std::string error_text(const json::Value& v) { return json::to_text(v); }

TEST_F(RangeReads, ArgumentsAreCheckedBeforeAnythingIsRead) {
  struct Case {
    DateRangeArgs args;
    std::string want;
  };
  const Case cases[] = {
      {{"2024-02-30", "2024-03-01", 0, {}}, R"({"code":"invalid_argument","message":"from_date 非法日期"})"},
      {{"2024-2-01", "2024-03-01", 0, {}}, R"({"code":"invalid_argument","message":"from_date/to_date 期望格式 YYYY-MM-DD"})"},
      {{"2024-03-02", "2024-03-01", 0, {}}, R"({"code":"invalid_argument","message":"from_date 不得晚于 to_date"})"},
      {{"2024-01-01", "2024-04-04", 0, {}}, R"({"code":"invalid_argument","message":"日期跨度超过 93 天上限"})"},
      {{"2024-01-01", "2024-01-01", 0, std::vector<std::string>{"nope"}},
       R"({"code":"invalid_argument","message":"device_ids 必须为 UUID 数组"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(blocks(c.args).error()), c.want) << c.args.from_date;
    EXPECT_EQ(error_text(dates(c.args).error()), c.want) << c.args.from_date;
  }
  EXPECT_TRUE(blocks({"2024-01-01", "2024-04-03", 0, {}}));  // 93 days after is accepted
  source = std::make_shared<FixedContextSource>(nullptr);
  EXPECT_EQ(json::to_text(devices().error()),
            R"({"code":"not_ready","message":"focus 未就绪（未登录或 KeyManager 未初始化）"})");
}

TEST_F(RangeReads, BlocksAreClippedSplitAroundHiddenTimeAndProrated) {
  // Local day 2024-05-01 at UTC+8 is [2024-04-30T16:00Z, 2024-05-01T16:00Z).
  usage("across", kHere, "app.a", "2024-05-01T15:30:00.000Z", "2024-05-01T16:30:00.000Z", 3'600'000);
  usage("early", kHere, "app.a", "2024-04-30T15:00:00.000Z", "2024-04-30T17:00:00.000Z", 7'200'000);
  usage("split", kOther, "app.h", "2024-05-01T01:00:00.000Z", "2024-05-01T04:00:00.000Z", 10'800'000, 2);
  usage("short", kHere, "app.a", "2024-05-01T05:00:00.000Z", "2024-05-01T05:00:00.900Z", 900);
  usage("old", kHere, "app.a", "2024-04-29T10:00:00.000Z", "2024-05-01T01:00:00.000Z", 28'800'000);
  use_hidden({{"APP.H", ms("2024-05-01T02:00:00.000Z"), ms("2024-05-01T03:00:00.000Z")}});
  auto got = blocks({"2024-05-01", "2024-05-01", 480, {}});
  ASSERT_TRUE(got) << error_text(got.error());
  const std::vector<FocusBlockDto> want{
      {"early", "app.a", "2024-04-30T16:00:00.000Z", "2024-04-30T17:00:00.000Z", 3600, false},
      {"split", "app.h", "2024-05-01T01:00:00.000Z", "2024-05-01T02:00:00.000Z", 3600, true},
      {"split@" + std::to_string(ms("2024-05-01T03:00:00.000Z")) + "-" + std::to_string(ms("2024-05-01T04:00:00.000Z")),
       "app.h", "2024-05-01T03:00:00.000Z", "2024-05-01T04:00:00.000Z", 3600, true},
      {"short", "app.a", "2024-05-01T05:00:00.000Z", "2024-05-01T05:00:00.900Z", 0, false},
      {"across", "app.a", "2024-05-01T15:30:00.000Z", "2024-05-01T16:00:00.000Z", 1800, false},
  };
  EXPECT_EQ(*got, want);

  auto other_only = blocks({"2024-05-01", "2024-05-01", 480, std::vector<std::string>{" " + kOther + " "}});
  ASSERT_TRUE(other_only);
  EXPECT_EQ(other_only->size(), 2u);
  auto none = blocks({"2024-05-01", "2024-05-01", 480, std::vector<std::string>{}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(RangeReads, DatesWithDataTreatTheEndAsExclusive) {
  usage("a", kHere, "app.a", "2024-05-01T15:30:00.000Z", "2024-05-01T16:30:00.000Z", 3'600'000);  // 23:30–00:30 at +8
  usage("b", kHere, "app.a", "2024-05-03T10:00:00.000Z", "2024-05-03T16:00:00.000Z", 3'600'000);  // ends at local midnight
  usage("c", kOther, "app.a", "2024-05-05T01:00:00.000Z", "2024-05-05T02:00:00.000Z", 3'600'000, 2);
  using Dates = std::vector<std::string>;
  EXPECT_EQ(dates({"2024-05-01", "2024-05-01", 480, {}}).value(), Dates{"2024-05-01"});
  EXPECT_EQ(dates({"2024-05-01", "2024-05-10", 480, {}}).value(),
            (Dates{"2024-05-01", "2024-05-02", "2024-05-03", "2024-05-05"}));
  EXPECT_EQ(dates({"2024-05-01", "2024-05-10", 480, std::vector<std::string>{kHere}}).value(),
            (Dates{"2024-05-01", "2024-05-02", "2024-05-03"}));
}

// The local days that the blocks of the same range touch: what the day
// roll-ups must reproduce.
std::vector<std::string> days_of_blocks(const std::vector<FocusBlockDto>& blocks, std::int32_t offset_minutes) {
  const std::int64_t shift = std::int64_t{offset_minutes} * 60'000;
  std::set<std::string> days;
  for (const auto& b : blocks) {
    const std::int64_t s = ms(b.started_at) + shift, e = ms(b.ended_at) + shift;
    for (std::int64_t d = records::day_of(s); s < e && d <= records::day_of(e - 1); ++d) {
      days.insert(records::format_day_text(d));
    }
  }
  return {days.begin(), days.end()};
}

TEST_F(RangeReads, DatesWithDataAreTheDaysTheVisibleRecordsTouch) {
  usage("eve", kHere, "app.a", "2024-05-01T15:30:00.000Z", "2024-05-01T16:30:00.000Z", 3'600'000);
  usage("tail", kHere, "app.a", "2024-05-03T10:00:00.000Z", "2024-05-03T16:00:00.000Z", 3'600'000);
  usage("refused", kOther, "app.b", "2024-05-05T01:00:00.000Z", "2024-05-05T02:00:00.000Z", 3'600'000, 2);
  usage("restored", kThird, "app.c", "2024-05-07T23:50:00.000Z", "2024-05-08T00:10:00.000Z", 1'200'000, 0);
  usage("half-hour", kHere, "app.a", "2024-05-09T18:20:00.000Z", "2024-05-09T18:40:00.000Z", 1'200'000);
  usage("hidden-day", kHere, "app.h", "2024-05-11T10:00:00.000Z", "2024-05-11T11:00:00.000Z", 3'600'000);
  usage("hidden-part", kOther, "app.h", "2024-05-12T10:00:00.000Z", "2024-05-12T12:00:00.000Z", 7'200'000);
  usage("hidden-eve", kHere, "app.h", "2024-05-13T15:00:00.000Z", "2024-05-13T16:30:00.000Z", 5'400'000);
  usage("instant", kHere, "app.a", "2024-05-15T12:00:00.000Z", "2024-05-15T12:00:00.000Z", 0);
  usage("long", kHere, "app.a", "2024-05-20T20:00:00.000Z", "2024-05-22T04:00:00.000Z", 28'800'000);
  use_hidden({{"app.h", ms("2024-05-11T00:00:00.000Z"), ms("2024-05-12T00:00:00.000Z")},
              {"app.h", ms("2024-05-12T10:00:00.000Z"), ms("2024-05-12T11:00:00.000Z")},
              {"APP.H", ms("2024-05-13T15:00:00.000Z"), ms("2024-05-13T16:05:00.000Z")}});
  using Dates = std::vector<std::string>;
  using Ids = std::optional<std::vector<std::string>>;
  struct Case {
    DateRangeArgs args;
    Dates want;
  };
  const Case cases[] = {
      {{"2024-05-01", "2024-05-31", 480, {}},
       {"2024-05-01", "2024-05-02", "2024-05-03", "2024-05-05", "2024-05-08", "2024-05-10", "2024-05-12", "2024-05-14",
        "2024-05-21", "2024-05-22"}},
      {{"2024-05-01", "2024-05-31", 480, Ids{std::vector<std::string>{kHere}}},
       {"2024-05-01", "2024-05-02", "2024-05-03", "2024-05-10", "2024-05-14", "2024-05-21", "2024-05-22"}},
      {{"2024-05-01", "2024-05-31", 480, Ids{std::vector<std::string>{kOther, kThird}}}, {"2024-05-05", "2024-05-08", "2024-05-12"}},
      {{"2024-05-01", "2024-05-31", 480, Ids{std::vector<std::string>{}}}, {}},
      {{"2024-05-01", "2024-05-31", 0, {}},
       {"2024-05-01", "2024-05-03", "2024-05-05", "2024-05-07", "2024-05-08", "2024-05-09", "2024-05-12", "2024-05-13",
        "2024-05-20", "2024-05-21", "2024-05-22"}},
      {{"2024-05-01", "2024-05-31", 330, {}},
       {"2024-05-01", "2024-05-03", "2024-05-05", "2024-05-08", "2024-05-09", "2024-05-10", "2024-05-12", "2024-05-13",
        "2024-05-21", "2024-05-22"}},
      {{"2024-05-01", "2024-05-31", -300, {}},
       {"2024-05-01", "2024-05-03", "2024-05-04", "2024-05-07", "2024-05-09", "2024-05-12", "2024-05-13", "2024-05-20",
        "2024-05-21"}},
      {{"2024-05-02", "2024-05-02", 480, {}}, {"2024-05-02"}},
      {{"2024-05-04", "2024-05-04", -300, {}}, {"2024-05-04"}},
      {{"2024-05-13", "2024-05-13", 480, {}}, {}},
      {{"2024-05-15", "2024-05-15", 0, {}}, {}},
      {{"2024-05-22", "2024-05-22", 480, {}}, {"2024-05-22"}},
  };
  for (const auto& c : cases) {
    const std::string label = c.args.from_date + ".." + c.args.to_date + " at " + std::to_string(c.args.utc_offset_minutes) +
                              (c.args.device_ids ? " of " + std::to_string(c.args.device_ids->size()) + " devices" : "");
    auto got = dates(c.args);
    ASSERT_TRUE(got) << label << ": " << error_text(got.error());
    EXPECT_EQ(*got, c.want) << label;
    auto shown = blocks(c.args);
    ASSERT_TRUE(shown) << label;
    EXPECT_EQ(*got, days_of_blocks(*shown, c.args.utc_offset_minutes)) << label;
  }
  // A record written after a read shows on the next.
  usage("late", kThird, "app.c", "2024-05-30T01:00:00.000Z", "2024-05-30T02:00:00.000Z", 3'600'000);
  EXPECT_EQ(dates({"2024-05-30", "2024-05-30", 0, {}}).value(), Dates{"2024-05-30"});
}

TEST_F(RangeReads, RecordDevicesComeThisDeviceFirstThenByLastUse) {
  auto fresh = devices();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, (std::vector<RecordDevice>{{kHere, true, std::nullopt, std::nullopt}}));

  usage("1", kOther, "app.a", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z", 3'600'000);
  usage("2", kThird, "app.a", "2024-05-01T09:00:00.000Z", "2024-05-01T11:00:00.000Z", 7'200'000);
  // Hidden all of 05-02 and part of 05-03.
  usage("3", kOther, "app.h", "2024-05-02T10:00:00.000Z", "2024-05-02T12:00:00.000Z", 7'200'000);
  usage("4", kThird, "app.h", "2024-05-03T10:00:00.000Z", "2024-05-03T14:00:00.000Z", 14'400'000);
  use_hidden({{"app.h", ms("2024-05-02T00:00:00.000Z"), ms("2024-05-03T12:00:00.000Z")}});
  auto got = devices();
  ASSERT_TRUE(got) << error_text(got.error());
  EXPECT_EQ(*got, (std::vector<RecordDevice>{
                      {kHere, true, std::nullopt, std::nullopt},
                      {kThird, false, "2024-05-01T09:00:00.000Z", "2024-05-03T14:00:00.000Z"},
                      {kOther, false, "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z"},
                  }));
}

TEST(RecordHelpers, ProrateAndLookback) {
  struct Case {
    std::int64_t duration, start, end, cut, want;
  };
  for (const auto& c : {Case{60'000, 0, 60'000, 30'000, 30}, Case{30'000, 0, 60'000, 30'000, 15},
                        Case{60'000, 0, 60'000, 0, 0}, Case{30'000, 0, 60'000, 90'000, 30},
                        Case{70'000, 0, 60'000, 60'000, 60}, Case{999, 0, 60'000, 60'000, 0},
                        Case{60'000, 10, 10, 10, 0}}) {
    EXPECT_EQ(records::prorate_seconds(c.duration, c.start, c.end, c.cut), c.want)
        << c.duration << " " << c.start << " " << c.end << " " << c.cut;
  }
  EXPECT_EQ(records::overlap_lookback_start("2024-03-10T00:00:00+08:00").value(), "2024-03-08T16:00:00.000Z");
  EXPECT_EQ(records::overlap_lookback_start("2024-03-10T00:00:00.123456Z").value(), "2024-03-09T00:00:00.123Z");
  EXPECT_FALSE(records::overlap_lookback_start("soon"));
}

}  // namespace
}  // namespace sorvane::focus::commands
