#include "feature/focus/model/usage_sums.hpp"

#include <gtest/gtest.h>

#include "feature/focus/model/orderings.hpp"

namespace sorvane::focus {
namespace {

TEST(FocusSums, HiddenIntervals) {
  const HiddenIntervals hidden({{"app.exe", 30, 40}, {"App.EXE", 10, 20}, {"late.exe", 100, std::nullopt}});
  EXPECT_EQ(subtract_hidden_intervals(hidden, "APP.exe", 0, 50), (std::vector<Interval>{{0, 10}, {20, 30}, {40, 50}}));
  EXPECT_EQ(subtract_hidden_intervals(hidden, "app.exe", 15, 35), (std::vector<Interval>{{20, 30}}));
  EXPECT_EQ(subtract_hidden_intervals(hidden, "app.exe", 12, 18), (std::vector<Interval>{}));
  EXPECT_EQ(subtract_hidden_intervals(hidden, "other.exe", 1, 2), (std::vector<Interval>{{1, 2}}));
  // Still hidden: before its start too.
  EXPECT_TRUE(subtract_hidden_intervals(hidden, "late.exe", 50, 5000).empty());
  EXPECT_TRUE(subtract_hidden_intervals(hidden, "other.exe", 3, 3).empty());

  const std::vector<BlacklistInterval> a{{"x", 1, std::nullopt}, {"y", 2, 3}};
  std::vector<BlacklistInterval> b = a;
  EXPECT_TRUE(hidden_intervals_equal(a, b, 2));
  b[1].hidden_until_ms = std::nullopt;
  EXPECT_FALSE(hidden_intervals_equal(a, b, 2));
  EXPECT_TRUE(hidden_intervals_equal(a, b, 1));
}

TEST(FocusSums, MergingAndPeriodTotals) {
  EXPECT_EQ(merge_intervals({{5, 9}, {0, 5}, {20, 20}, {12, 15}, {13, 14}}),
            (std::vector<Interval>{{0, 9}, {12, 15}}));
  EXPECT_EQ(merge_focus_blocks({{{0, 1000}}, {{21'600'999, 21'700'000}}}, 21'600'000),
            (std::vector<Interval>{{0, 21'700'000}}));
  EXPECT_EQ(merge_focus_blocks({{{0, 1000}, {21'601'000, 21'700'000}}}, 21'600'000),
            (std::vector<Interval>{{0, 1000}, {21'601'000, 21'700'000}}));

  const std::vector<UsageEntry> usages{
      {"a.exe", 0, 10'000}, {"b.exe", 5'000, 20'000}, {"a.exe", 30'000, 31'500}, {"a.exe", 1, -5}};
  const std::vector<PeriodBucket> buckets{{"d1", 0, 15'000}, {"d2", 15'000, 40'000}, {"neg", -5, 10}};
  PeriodTotals t = period_usage_totals(usages, buckets, std::set<std::string>{"a.exe"});
  EXPECT_EQ(t.days, (std::vector<DayTotals>{{"d1", 15, 10}, {"d2", 6, 1}, {"neg", 0, 0}}));
  EXPECT_EQ(t.active_seconds, 0u);  // over [0, 10): under a second
  t = period_usage_totals(usages, {buckets[0], buckets[1]}, std::nullopt);
  EXPECT_EQ(t.active_seconds, 21u);
  EXPECT_EQ(t.focus_seconds, 0u);
}

TEST(FocusSums, RoundingAddsUp) {
  EXPECT_EQ(distribute_rounding_seconds({{"a", 1500}, {"b", 1500}, {"c", 1000}}, 4),
            (std::map<std::string, std::int64_t>{{"a", 2}, {"b", 1}, {"c", 1}}));
  EXPECT_EQ(device_seconds_list({{"B0", 1999}, {"A1", 1999}, {"a", 500}}, 4),
            (std::vector<DeviceSeconds>{{"A1", 2}, {"B0", 2}, {"a", 0}}));
  EXPECT_TRUE(distribute_rounding_seconds({}, 0).empty());

  std::map<TagKey, TagGroup> groups;
  groups[std::string("t2")] = TagGroup{};
  groups[std::nullopt] = TagGroup{};
  groups[std::string("t1")] = TagGroup{};
  auto out = distribute_tag_group_seconds({{std::nullopt, 500}, {"t1", 500}, {"t2", 2000}}, 3, groups);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].total_seconds, 1);  // no tag: first to get a leftover second
  EXPECT_EQ(out[1].total_seconds, 0);
  EXPECT_EQ(out[2].total_seconds, 2);

  MillisByKey by_key;
  add_millis_by_key(by_key, "x", 5);
  add_millis_by_key(by_key, "x", 7);
  EXPECT_EQ(by_key.total, 12);
  EXPECT_EQ(by_key.by_key["x"], 12);
  AppAccumulator<std::string> acc;
  add_app_device_millis(acc, std::string("first"), "d", 3);
  add_app_device_millis(acc, std::string("second"), "d", 4);
  EXPECT_EQ(acc.descriptor, "first");
  EXPECT_EQ(acc.per_device.by_key["d"], 7);
}

TEST(FocusOrderings, Orders) {
  std::vector<std::pair<std::string, std::int64_t>> a{{"a", 5}, {"B", 5}, {"Zed", 1}, {"apple", 1}, {"A1", 9}};
  order_by_value_desc(a);
  EXPECT_EQ(a, (std::vector<std::pair<std::string, std::int64_t>>{
                   {"A1", 9}, {"B", 5}, {"a", 5}, {"Zed", 1}, {"apple", 1}}));

  auto tags = configured_tags_in_order({{{"b", "", "", "", {}}, 1}, {{"a", "", "", "", {}}, 1}, {{"c", "", "", "", {}}, 0}});
  EXPECT_EQ(tags[0].id, "c");
  EXPECT_EQ(tags[1].id, "a");

  auto devices = record_devices_in_order({{"d2", "2024-01-01T00:00:00.000Z", "2024-02-01T00:00:00.000Z"},
                                          {"d1", std::nullopt, std::nullopt},
                                          {"d3", "2024-01-05T00:00:00.000Z", "2024-03-01T00:00:00.000Z"},
                                          {"d2", "2023-12-01T00:00:00.000Z", "2024-01-15T00:00:00.000Z"}},
                                         "cur");
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0], (RecordDevice{"cur", true, std::nullopt, std::nullopt}));
  EXPECT_EQ(devices[1].device_id, "d3");
  EXPECT_EQ(devices[2], (RecordDevice{"d2", false, "2023-12-01T00:00:00.000Z", "2024-02-01T00:00:00.000Z"}));
  EXPECT_EQ(devices[3].device_id, "d1");
  EXPECT_EQ(record_devices_in_order({{"cur", std::nullopt, "x"}}, "cur").size(), 1u);
}

}  // namespace
}  // namespace sorvane::focus
