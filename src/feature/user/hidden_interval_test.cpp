#include "feature/user/hidden_interval.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace sorvane::user {

void PrintTo(const BlacklistInterval& b, std::ostream* os) {
  *os << '"' << b.bundle_id << "\" " << b.hidden_from_ms << ".."
      << (b.hidden_until_ms ? std::to_string(*b.hidden_until_ms) : "none");
}

namespace {

using Ts = proto::Timestamp;
constexpr std::int64_t kMinSec = -8'334'601'315'200;
constexpr std::int64_t kMaxSec = 8'210'266'876'799;
constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();

TEST(TimestampToMillis, RoundsNanosUpAndBoundsTheRange) {
  struct Case {
    Ts ts;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {{10, 0}, 10'000},
      {{10, 1}, 10'001},
      {{10, 1'000'000}, 10'001},
      {{10, 1'000'001}, 10'002},
      {{10, 999'999'999}, 11'000},
      {{-1, 1}, -999},
      {{-1, 0}, -1000},
      {{kMaxSec, 999'999'999}, kMaxSec * 1000 + 1000},
      {{kMinSec, 0}, kMinSec * 1000},
      {{kMaxSec + 1, 0}, std::nullopt},
      {{kMinSec - 1, 999'999'999}, std::nullopt},
      {{i64_max, 0}, std::nullopt},
      {{i64_min, 0}, std::nullopt},
      {{0, -1}, std::nullopt},
      {{0, 1'000'000'000}, std::nullopt},
      {{0, i32_min}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timestamp_to_millis(c.ts), c.ms) << c.ts.seconds << "s " << c.ts.nanos << "ns";
  }
}

TEST(HiddenIntervalFromProto, RefusesWithTheFirstFailingCheck) {
  const std::optional<Ts> none;
  const Ts ok{1, 0};
  struct Case {
    const char* name;
    v1::AppBlacklistInterval in;
    const char* detail;
  };
  const Case cases[] = {
      {"empty bundle wins over bad times", {"", Ts{0, -1}, Ts{0, -1}}, "bundle_id 为空"},
      {"from missing", {"a", none, ok}, "hidden_from 缺失或越界"},
      {"from missing, until bad", {"a", none, Ts{0, -1}}, "hidden_from 缺失或越界"},
      {"from nanos -1", {"a", Ts{1, -1}, none}, "hidden_from 缺失或越界"},
      {"from nanos 1e9", {"a", Ts{1, 1'000'000'000}, ok}, "hidden_from 缺失或越界"},
      {"from one past last second", {"a", Ts{kMaxSec + 1, 0}, none}, "hidden_from 缺失或越界"},
      {"until nanos -1", {"a", ok, Ts{2, -1}}, "hidden_until 越界"},
      {"until nanos 1e9", {"a", ok, Ts{2, 1'000'000'000}}, "hidden_until 越界"},
      {"until out of range", {"a", ok, Ts{kMaxSec + 1, 0}}, "hidden_until 越界"},
      {"until before from", {"a", Ts{1, 0}, Ts{0, 999'000'000}}, "hidden_until 必须晚于 hidden_from"},
      {"until before from by rounding", {"a", Ts{1, 1}, Ts{1, 0}}, "hidden_until 必须晚于 hidden_from"},
  };
  for (const auto& c : cases) {
    auto r = hidden_interval_from_proto(c.in);
    ASSERT_FALSE(r) << c.name;
    auto* invalid = std::get_if<PreferencesRefreshError::InvalidBlacklistInterval>(&r.error().value);
    ASSERT_TRUE(invalid) << c.name;
    EXPECT_EQ(invalid->detail, c.detail) << c.name;
  }
}

TEST(HiddenIntervalFromProto, BuildsTheLocalRecord) {
  const std::optional<Ts> none;
  struct Case {
    const char* name;
    v1::AppBlacklistInterval in;
    BlacklistInterval out;
  };
  const Case cases[] = {
      {"ascii lower case only, spaces kept",
       {" Code.EXE ", Ts{1, 0}, Ts{2, 0}},
       {" code.exe ", 1000, 2000}},
      {"non-ascii bytes unchanged", {"ÄPP.Exe", Ts{0, 0}, none}, {"Äpp.exe", 0, std::nullopt}},
      {"no end", {"a", Ts{5, 0}, none}, {"a", 5000, std::nullopt}},
      {"equal ends pass", {"a", Ts{1, 0}, Ts{1, 0}}, {"a", 1000, 1000}},
      {"equal after rounding", {"a", Ts{10, 1}, Ts{10, 2}}, {"a", 10'001, 10'001}},
      {"range ends", {"a", Ts{kMinSec, 0}, Ts{kMaxSec, 999'999'999}}, {"a", kMinSec * 1000, kMaxSec * 1000 + 1000}},
  };
  for (const auto& c : cases) {
    auto r = hidden_interval_from_proto(c.in);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(*r, c.out) << c.name;
  }
}

TEST(PreferencesRefreshError, InvalidIntervalTextAndCommandError) {
  PreferencesRefreshError e{PreferencesRefreshError::InvalidBlacklistInterval{"hidden_until 越界"}};
  EXPECT_EQ(e.text(), "服务端返回无效隐藏区间: hidden_until 越界");
  auto cmd = preferences_refresh_error_into_cmd_error(e);
  EXPECT_EQ(cmd.code, "internal");
  EXPECT_EQ(cmd.message, "服务端返回无效隐藏区间: hidden_until 越界");
  EXPECT_EQ(cmd.reason, std::nullopt);
}

v1::AppBlacklistInterval iv(std::string bundle, std::int64_t from_s, std::optional<std::int64_t> until_s) {
  v1::AppBlacklistInterval out;
  out.bundle_id = std::move(bundle);
  out.hidden_from = Ts{from_s, 0};
  if (until_s) out.hidden_until = Ts{*until_s, 0};
  return out;
}

TEST(CollectHiddenIntervals, SortsDropsEmptyAndCollapsesEqualKeys) {
  using List = std::vector<BlacklistInterval>;
  auto got = collect_hidden_intervals({iv("b.exe", 5, 6), iv("A.exe", 9, std::nullopt), iv("a.exe", 3, 4),
                                       iv("c.exe", 1, 1)});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (List{{"a.exe", 3000, 4000}, {"a.exe", 9000, std::nullopt}, {"b.exe", 5000, 6000}}));
  // One application, one start: the longer stays, an open one is the longest.
  got = collect_hidden_intervals({iv("a", 1, 2), iv("a", 1, 5), iv("a", 1, 3), iv("b", 1, 2), iv("b", 1, std::nullopt),
                                  iv("b", 1, 4)});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (List{{"a", 1000, 5000}, {"b", 1000, std::nullopt}}));
  EXPECT_EQ(collect_hidden_intervals({}).value(), List{});
  auto bad = collect_hidden_intervals({iv("a", 1, 2), iv("b", 1000, 999)});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "服务端返回无效隐藏区间: hidden_until 必须晚于 hidden_from");
}

TEST(MergeHiddenRanges, DisjointSortedRangesPerApplication) {
  const auto index = merge_hidden_ranges({{"A.EXE", 10, 20}, {"a.exe", 0, 10}, {"a.exe", 5, 8}, {"b", 0, 10},
                                          {"b", 11, 20}, {"c", 5, 5}, {"c", 7, 3}, {"open", 1000, std::nullopt}});
  EXPECT_EQ(index.at("a.exe"), (HiddenRanges{{0, 20}}));
  EXPECT_EQ(index.at("b"), (HiddenRanges{{0, 10}, {11, 20}}));
  EXPECT_FALSE(index.contains("c"));
  EXPECT_TRUE(is_hidden_at(index, "open", -5));  // before its start too
  EXPECT_TRUE(is_hidden_at(index, "A.exe", 19));
  EXPECT_FALSE(is_hidden_at(index, "a.exe", 20));  // ends are exclusive
  EXPECT_FALSE(is_hidden_at(index, "b", 10));
  EXPECT_TRUE(is_hidden_at(index, "b", 11));
  EXPECT_FALSE(is_hidden_at(index, "nobody", 0));
  EXPECT_TRUE(merge_hidden_ranges({}).empty());
}

TEST(PreferencesRefreshError, TextsDebugFormsAndCommandErrors) {
  const PreferencesRefreshError transport{
      PreferencesRefreshError::Transport{transport::TransportError{transport::TransportError::Network{"refused"}}}};
  EXPECT_EQ(transport.text(), "传输错: 网络/IO：refused");
  EXPECT_EQ(transport.debug(), R"(Transport("网络/IO：refused"))");
  EXPECT_EQ(preferences_refresh_error_into_cmd_error(transport),
            (cmd_ctx::CmdError{"unavailable", "网络/IO：refused", "network"}));
  const PreferencesRefreshError empty{PreferencesRefreshError::EmptyPreferences{}};
  EXPECT_EQ(empty.text(), "服务端返空 preferences（接线 bug）");
  EXPECT_EQ(empty.debug(), "EmptyPreferences");
  EXPECT_EQ(preferences_refresh_error_into_cmd_error(empty), cmd_ctx::cmd_error_internal("服务端返空 preferences"));
  const PreferencesRefreshError invalid{PreferencesRefreshError::InvalidBlacklistInterval{"bundle_id 为空"}};
  EXPECT_EQ(invalid.debug(), R"(InvalidBlacklistInterval("bundle_id 为空"))");
}

}  // namespace
}  // namespace sorvane::user
