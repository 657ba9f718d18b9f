#include "feature/records/db/day_rollup.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "feature/focus/db/testing.hpp"
#include "feature/records/db/usage_queries.hpp"

namespace sorvane::records {
namespace {

using boost::asio::awaitable;
using focus::db::testing::FocusDbFixture;
using Apps = std::vector<std::tuple<std::string, std::string, std::int64_t>>;
using Devices = std::vector<std::tuple<std::string, std::string, std::string, std::int64_t, std::int64_t>>;

constexpr std::string_view kA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr std::string_view kB = "bbbbbbbb-0000-4000-8000-000000000002";

std::int64_t ms(std::string_view text) { return *parse_utc_ms_text(text); }

class DayRollup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Today is 2024-06-30 unless a test moves it.
    f.clock()->set_wall_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms("2024-06-30T12:00:00.000Z"))));
    ASSERT_TRUE(f.open());
  }
  void refresh() {
    async::run_test(f.runtime(), [&]() -> awaitable<int> {
      co_await refresh_day_rollups(f.pool(), f.clock());
      co_return 0;
    });
  }
  Apps apps() { return f.all<std::string, std::string, std::int64_t>("SELECT day, bundle_id, union_ms FROM app_usage_day_apps ORDER BY 1, 2"); }
  Devices devices() {
    return f.all<std::string, std::string, std::string, std::int64_t, std::int64_t>(
        "SELECT day, device_id, bundle_id, first_ms, last_ms FROM app_usage_day_devices ORDER BY 1, 2, 3");
  }
  std::vector<std::tuple<std::string, std::string>> dirty() {
    return f.all<std::string, std::string>("SELECT from_day, to_day FROM app_usage_day_dirty ORDER BY 1, 2");
  }
  FocusDbFixture f;
};

TEST_F(DayRollup, RecordsAreCutAtMidnightMergedAcrossDevicesAndKeepDeviceSpans) {
  struct Usage {
    std::string_view device, bundle, start, end;
    int dirty = 1;
  };
  struct Case {
    std::string_view name;
    std::vector<Usage> usages;
    Apps want_apps;
    Devices want_devices;
  };
  const std::string a(kA), b(kB);
  const Case cases[] = {
      {"across_midnight",
       {{kA, "app", "2024-05-01T23:00:00.000Z", "2024-05-02T01:00:00.000Z"}},
       {{"2024-05-01", "app", 3'600'000}, {"2024-05-02", "app", 3'600'000}},
       {{"2024-05-01", a, "app", ms("2024-05-01T23:00:00.000Z"), ms("2024-05-02T00:00:00.000Z")},
        {"2024-05-02", a, "app", ms("2024-05-02T00:00:00.000Z"), ms("2024-05-02T01:00:00.000Z")}}},
      {"overlapping_devices",
       {{kA, "app", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z"},
        {kB, "app", "2024-05-01T10:30:00.000Z", "2024-05-01T12:00:00.000Z"}},
       {{"2024-05-01", "app", 7'200'000}},
       {{"2024-05-01", a, "app", ms("2024-05-01T10:00:00.000Z"), ms("2024-05-01T11:00:00.000Z")},
        {"2024-05-01", b, "app", ms("2024-05-01T10:30:00.000Z"), ms("2024-05-01T12:00:00.000Z")}}},
      {"touching",
       {{kA, "app", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z"},
        {kA, "app", "2024-05-01T11:00:00.000Z", "2024-05-01T12:00:00.000Z"}},
       {{"2024-05-01", "app", 7'200'000}},
       {{"2024-05-01", a, "app", ms("2024-05-01T10:00:00.000Z"), ms("2024-05-01T12:00:00.000Z")}}},
      {"rejected_widens_devices_only",
       {{kA, "app", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z"},
        {kA, "app", "2024-05-01T08:00:00.000Z", "2024-05-01T09:00:00.000Z", 2},
        {kA, "solo", "2024-05-01T08:00:00.000Z", "2024-05-01T09:00:00.000Z", 2}},
       {{"2024-05-01", "app", 3'600'000}},
       {{"2024-05-01", a, "app", ms("2024-05-01T08:00:00.000Z"), ms("2024-05-01T11:00:00.000Z")},
        {"2024-05-01", a, "solo", ms("2024-05-01T08:00:00.000Z"), ms("2024-05-01T09:00:00.000Z")}}},
      {"zero_length_and_reversed",
       {{kA, "app", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00.000Z"},
        {kB, "app", "2024-05-01T12:00:00.000Z", "2024-05-01T11:00:00.000Z"}},
       {{"2024-05-01", "app", 0}},
       {{"2024-05-01", a, "app", ms("2024-05-01T10:00:00.000Z"), ms("2024-05-01T10:00:00.000Z")},
        {"2024-05-01", b, "app", ms("2024-05-01T12:00:00.000Z"), ms("2024-05-01T12:00:00.000Z")}}},
      {"fifty_hours_count_forty_eight",
       {{kA, "app", "2024-05-01T00:00:00.000Z", "2024-05-03T02:00:00.000Z"}},
       {{"2024-05-01", "app", 86'400'000}, {"2024-05-02", "app", 86'400'000}},
       {{"2024-05-01", a, "app", ms("2024-05-01T00:00:00.000Z"), ms("2024-05-02T00:00:00.000Z")},
        {"2024-05-02", a, "app", ms("2024-05-02T00:00:00.000Z"), ms("2024-05-03T00:00:00.000Z")}}},
      {"unparsable_times_skipped",
       {{kA, "app", "yesterday-ish", "2024-05-01T10:00:00.000Z"},
        {kA, "app", "2024-05-01T10:00:00+02:00", "2024-05-01T09:00:00.500Z"}},
       {{"2024-05-01", "app", 3'600'500}},
       {{"2024-05-01", a, "app", ms("2024-05-01T08:00:00.000Z"), ms("2024-05-01T09:00:00.500Z")}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    f.run("DELETE FROM app_usages");
    refresh();
    for (const auto& u : c.usages) {
      f.add_usage(std::to_string(++n), u.device, u.bundle, u.start, u.end, u.dirty);
    }
    refresh();
    EXPECT_EQ(apps(), c.want_apps) << c.name;
    EXPECT_EQ(devices(), c.want_devices) << c.name;
    EXPECT_TRUE(dirty().empty()) << c.name;
  }
}

TEST_F(DayRollup, QueuedRangesAreBoundedAndBadTextsDropOnlyWithARebuild) {
  for (auto day : {"1999-12-31", "2000-01-01", "2000-01-02", "2024-05-01", "2024-05-03", "2024-07-11", "2024-07-12",
                   "2024-07-13", "2024-07-14"}) {
    f.add_usage(day, kA, "app", std::string(day) + "T10:00:00.000Z", std::string(day) + "T10:00:01.000Z");
  }
  auto days = [&] { return f.all<std::string>("SELECT day FROM app_usage_day_apps ORDER BY 1"); };
  using Days = std::vector<std::string>;
  f.run("DELETE FROM app_usage_day_dirty");
  f.run("INSERT INTO app_usage_day_dirty VALUES ('2024-13-01', '2024-13-01'), ('2024/05/01', '2024-05-01')");
  refresh();
  EXPECT_EQ(days(), Days{});
  EXPECT_EQ(dirty().size(), 2u);  // nothing rebuilt, so nothing cleared

  f.run("INSERT INTO app_usage_day_dirty VALUES ('2024-05-03', '2024-05-01'), ('1999-12-30', '2000-01-02')");
  refresh();
  EXPECT_EQ(days(), (Days{"2000-01-01", "2000-01-02", "2024-05-03"}));
  EXPECT_TRUE(dirty().empty());

  // Ten to thirty days after today: its first three days, then gone.
  f.run("INSERT INTO app_usage_day_dirty VALUES ('2024-07-10', '2024-07-30')");
  refresh();
  EXPECT_EQ(days(), (Days{"2000-01-01", "2000-01-02", "2024-05-03", "2024-07-11", "2024-07-12"}));
  EXPECT_TRUE(dirty().empty());
}

TEST_F(DayRollup, LongBacklogIsRebuiltInBoundedPasses) {
  // 100 days of one record each.
  for (int d = 0; d < 100; ++d) {
    const std::string day = format_day_text(*parse_day_text("2024-01-01") + d);
    f.add_usage(day, kA, "app", day + "T10:00:00.000Z", day + "T11:00:00.000Z");
  }
  refresh();
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usage_day_apps WHERE union_ms = 3600000"), 100);
  EXPECT_TRUE(dirty().empty());
  using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(group_day_runs({10, 11, 12, 20}), (Runs{{10, 12}, {20, 20}}));
  EXPECT_EQ(group_day_runs({}), Runs{});
}

TEST_F(DayRollup, AFailedRefreshKeepsThePreviousSummariesAndTheQueue) {
  f.add_usage("1", kA, "app", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z");
  refresh();
  f.add_usage("2", kA, "app", "2024-05-01T11:00:00.000Z", "2024-05-01T12:00:00.000Z");
  f.exec("CREATE TRIGGER fail_rollup BEFORE INSERT ON app_usage_day_apps BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  refresh();
  EXPECT_EQ(apps(), (Apps{{"2024-05-01", "app", 3'600'000}}));
  EXPECT_EQ(dirty().size(), 1u);
  f.exec("DROP TRIGGER fail_rollup");
  refresh();
  EXPECT_EQ(apps(), (Apps{{"2024-05-01", "app", 7'200'000}}));
}

TEST_F(DayRollup, LiveDayLeavesHiddenTimeOut) {
  f.add_usage("1", kA, "app", "2024-05-01T10:00:00.000Z", "2024-05-01T12:00:00.000Z");
  f.add_usage("2", kB, "app", "2024-05-01T11:30:00.000Z", "2024-05-01T11:30:00.000Z");
  f.add_usage("3", kB, "app", "2024-05-01T09:00:00.000Z", "2024-05-01T09:00:00.000Z");
  f.add_usage("4", kA, "other", "2024-05-01T10:00:00.000Z", "2024-05-01T12:00:00.000Z");
  focus::HiddenIntervals hidden(std::vector<focus::BlacklistInterval>{
      {"APP", ms("2024-05-01T11:00:00.000Z"), ms("2024-05-01T13:00:00.000Z")}});
  auto live = async::run_test(f.runtime(), [&]() -> awaitable<db::Result<DayLiveRollup>> {
    co_return co_await compute_day_rollup_live(f.pool(), hidden, "app", *parse_day_text("2024-05-01"));
  });
  ASSERT_TRUE(live);
  EXPECT_EQ(live->union_ms, 3'600'000);
  EXPECT_EQ(live->devices.size(), 2u);
  EXPECT_EQ(live->devices.at(std::string(kA)), std::make_pair(ms("2024-05-01T10:00:00.000Z"), ms("2024-05-01T11:00:00.000Z")));
  EXPECT_EQ(live->devices.at(std::string(kB)), std::make_pair(ms("2024-05-01T09:00:00.000Z"), ms("2024-05-01T09:00:00.000Z")));
}

TEST(DayTexts, ParseAndFormat) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> day;
  };
  for (const auto& c : {Case{"1970-01-01", 0}, Case{"2000-01-01", 10'957}, Case{"2024-02-31", 19'784},
                        Case{"1969-12-31", -1}, Case{"2024-13-01", std::nullopt}, Case{"2024-00-10", std::nullopt},
                        Case{"2024/05/01", std::nullopt}, Case{"2024-5-01", std::nullopt},
                        Case{"2024-05-32", std::nullopt}}) {
    EXPECT_EQ(parse_day_text(c.text), c.day) << c.text;
  }
  EXPECT_EQ(format_day_text(19'784), "2024-03-02");
  for (std::string_view t : {"2024-05-01T23:59:59.999Z", "1969-12-31T23:00:00.000Z", "2000-01-01T00:00:00.000Z"}) {
    EXPECT_EQ(format_utc_ms_text(ms(t)), t);
  }
  EXPECT_EQ(parse_utc_ms_text("2024-05-01T10:00:00.5+01:00"), ms("2024-05-01T09:00:00.500Z"));
  EXPECT_EQ(parse_utc_ms_text("2024-05-01T24:00:00.000Z"), std::nullopt);
  EXPECT_EQ(parse_utc_ms_text("nope"), std::nullopt);
}

}  // namespace
}  // namespace sorvane::records

namespace sorvane::records {
namespace {

TEST(FloatingDaySeed, CountsThisDevicesVisibleTimeInTheDayOnce) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  const std::string here(kA), other(kB);
  f.add_usage("1", here, "app.a", "2024-04-30T23:00:00.000Z", "2024-05-01T01:00:00.000Z");  // half inside
  f.add_usage("2", here, "app.a", "2024-05-01T02:00:00.000Z", "2024-05-01T02:30:00.000Z");
  f.add_usage("3", here, "app.b", "2024-05-01T03:00:00.000Z", "2024-05-01T03:10:00.000Z", 2);  // refused
  f.add_usage("4", other, "app.b", "2024-05-01T03:00:00.000Z", "2024-05-01T03:10:00.000Z");  // another device
  f.add_usage("5", here, "app.c", "2024-05-01T04:00:00.000Z", "2024-05-01T03:00:00.000Z");   // ends before it starts
  f.run("INSERT INTO app_local_profile (bundle_id, display_name, updated_at) VALUES ('app.a', 'Alpha', 't')");
  auto seed = async::run_test(f.runtime(), load_floating_day_seed(f.pool(), "2024-05-01T00:00:00.000Z",
                                                                 "2024-05-02T00:00:00.000Z", here));
  EXPECT_EQ(seed, (FloatingDaySeed{{"app.a", {"Alpha", 5'400'000}}}));
  auto empty = async::run_test(f.runtime(), load_floating_day_seed(f.pool(), "2024-05-02T00:00:00.000Z",
                                                                  "2024-05-01T00:00:00.000Z", here));
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace sorvane::records
