// The business day at sign-in: the stored day-start hour, the day's window
// in UTC for a time zone, the timestamps of usage rows, and the per-app
// totals this device has collected in the window.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/assembly/day_seed.hpp"
#include "app/assembly/poll.hpp"
#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/supervise/testing.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::assembly {
namespace {

using namespace std::chrono;
using lifecycle_testing::logged;

UtcNanos at(std::string_view text) {
  auto parsed = parse_utc_timestamp(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(UtcNanos{});
}

class DaySeedTest : public ::testing::Test {
 protected:
  template <class F>
  auto run(F f) {
    return async::run_test(rt, std::move(f));
  }
  void exec(const std::string& sql) {
    auto done = run(pool.run([&](db::Connection& c) { return c.execute(sql); }));
    ASSERT_TRUE(done) << done.error().to_string();
  }

  void create_usage_tables() {
    exec(
        "CREATE TABLE app_usages (bundle_id TEXT, device_id TEXT, started_at TEXT, ended_at TEXT, "
        "local_dirty INTEGER);"
        "CREATE TABLE app_meta (bundle_id TEXT PRIMARY KEY, display_name TEXT);"
        "CREATE TABLE app_local_profile (bundle_id TEXT PRIMARY KEY, display_name TEXT)");
  }

  async::Runtime rt{{.workers = 1, .blocking_threads = 2}};
  fs::testing::TempDir dir;
  db::Pool pool{rt.blocking(), {.open = {.path = (dir.path() / "data.db").string()}}};
};

TEST_F(DaySeedTest, TheStoredHourIsReadOrZero) {
  const std::vector<std::pair<std::optional<std::string>, int>> cases{
      {std::nullopt, 0}, {"", 0},   {"+", 0},  {"-", 0},  {"-1", 0},  {"24", 0},   {"256", 0}, {"abc", 0},
      {"5 ", 0},         {"++5", 0}, {"+5", 5}, {"007", 7}, {"23", 23}, {"0", 0},
  };
  // Without the table at all.
  EXPECT_EQ(run(read_day_start_hour(pool)), 0);
  exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  for (const auto& [stored, hour] : cases) {
    SCOPED_TRACE(stored.value_or("(no row)"));
    exec("DELETE FROM meta");
    if (stored) exec("INSERT INTO meta (key, value) VALUES ('visual_day_start_hour', '" + *stored + "')");
    EXPECT_EQ(run(read_day_start_hour(pool)), hour);
  }
}

struct WindowCase {
  std::string name;
  std::string now;
  std::int32_t offset_minutes;
  std::uint8_t hour;
  BusinessDayWindow window;
};

TEST(BusinessDay, TheWindowIsTheLocalDayFromItsStartHour) {
  const std::vector<WindowCase> cases{
      {"midnight in UTC", "2024-03-05T00:00:00Z", 0, 0,
       {"2024-03-05", "2024-03-05T00:00:00.000Z", "2024-03-06T00:00:00.000Z"}},
      {"02:00 local with a 04:00 start is still yesterday", "2024-03-04T18:00:00Z", 480, 4,
       {"2024-03-04", "2024-03-03T20:00:00.000Z", "2024-03-04T20:00:00.000Z"}},
      {"west of UTC, late evening", "2024-03-05T03:00:00Z", -300, 0,
       {"2024-03-04", "2024-03-04T05:00:00.000Z", "2024-03-05T05:00:00.000Z"}},
      {"an hour above 23 counts as 23", "2024-03-05T12:00:00Z", 0, 30,
       {"2024-03-04", "2024-03-04T23:00:00.000Z", "2024-03-05T23:00:00.000Z"}},
      {"exactly at the start hour", "2024-03-05T04:00:00Z", 0, 4,
       {"2024-03-05", "2024-03-05T04:00:00.000Z", "2024-03-06T04:00:00.000Z"}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(business_day_window(at(c.now), c.offset_minutes, c.hour), c.window);
  }
}

TEST(BusinessDay, TimestampsParseAsRfc3339AndFormatToTruncatedMilliseconds) {
  const std::vector<std::pair<std::string, std::string>> good{
      {"2024-03-05T01:02:03Z", "2024-03-05T01:02:03.000Z"},
      {"2024-03-05T01:02:03.4569Z", "2024-03-05T01:02:03.456Z"},
      {"2024-03-05t09:02:03.5+08:00", "2024-03-05T01:02:03.500Z"},
      {"2024-03-04T20:02:03-05:00", "2024-03-05T01:02:03.000Z"},
  };
  for (const auto& [text, formatted] : good) {
    SCOPED_TRACE(text);
    EXPECT_EQ(format_utc_millis(at(text)), formatted);
  }
  for (const std::string bad : {"2024-02-30T00:00:00Z", "2024-03-05 01:02:03Z", "2024-03-05T01:02:03",
                                "2024-03-05T01:02:03.Z", "2024-03-05T24:00:00Z", "2024-03-05T01:02:03+0800",
                                "2024-03-05T01:02:03Zjunk"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_utc_timestamp(bad));
  }
}

TEST_F(DaySeedTest, OnlyThisDevicesPlausibleTimeInsideTheWindowCounts) {
  create_usage_tables();
  exec(
      "INSERT INTO app_meta VALUES ('a', 'Meta A'), ('i', 'Meta I');"
      "INSERT INTO app_local_profile VALUES ('a', 'Profile A');"
      "INSERT INTO app_usages VALUES"
      // Two hours before the start to one after: one hour counts.
      " ('a', 'D', '2024-03-04T22:00:00.000Z', '2024-03-05T01:00:00.000Z', 0),"
      " ('a', 'D', '2024-03-05T10:00:00.000Z', '2024-03-05T10:00:01.500Z', 1),"
      " ('i', 'D', '2024-03-05T01:00:00.000Z', '2024-03-05T01:10:00.000Z', 0),"
      " ('j', 'D', '2024-03-05T02:00:00.000Z', '2024-03-05T02:00:00.250Z', 0),"
      // Half an hour past the end is cut off.
      " ('k', 'D', '2024-03-05T23:30:00.000Z', '2024-03-06T00:30:00.000Z', 0),"
      // Invalid: longer than a day, by a whole hour or by half a second.
      " ('b', 'D', '2024-03-04T01:00:00.000Z', '2024-03-05T02:00:00.000Z', 0),"
      " ('c', 'D', '2024-03-04T12:00:00.000Z', '2024-03-05T12:00:00.500Z', 0),"
      // Invalid: ends before it starts; an unreadable start.
      " ('g', 'D', '2024-03-05T10:00:00.000Z', '2024-03-05T09:00:00.000Z', 0),"
      " ('h', 'D', '2024-03-05Tbad', '2024-03-05T11:00:00.000Z', 0),"
      // Never selected: started before the look-back, deleted, another device.
      " ('l', 'D', '2024-03-03T23:00:00.000Z', '2024-03-05T01:00:00.000Z', 0),"
      " ('e', 'D', '2024-03-05T08:00:00.000Z', '2024-03-05T09:00:00.000Z', 2),"
      " ('f', 'E', '2024-03-05T08:00:00.000Z', '2024-03-05T09:00:00.000Z', 0)");
  logging::LogCapture capture;
  const BusinessDayWindow window{"2024-03-05", "2024-03-05T00:00:00.000Z", "2024-03-06T00:00:00.000Z"};
  const DaySeed seed = run(load_floating_day_seed(pool, window, "D"));
  EXPECT_EQ(seed, (DaySeed{{"a", {"Profile A", 3'601'500}},
                           {"i", {"Meta I", 600'000}},
                           {"j", {"j", 250}},
                           {"k", {"k", 1'800'000}}}));
  EXPECT_EQ(logged(capture, "focus floating seed skipped invalid timestamp rows"),
            std::vector<std::string>{R"("message":"focus floating seed skipped invalid timestamp rows","invalid_rows":4)"});
}

TEST_F(DaySeedTest, AFailedSeedIsOneWarningAndAnEmptyBaseline) {
  const std::vector<std::pair<BusinessDayWindow, std::string>> cases{
      {{"2024-03-05", "2024-03-05T00:00:00.000Z", "2024-03-06T00:00:00.000Z"}, "no such table: app_usages"},
      {{"2024-03-05", "2024-03-05T00:00:00.000Z", "2024-03-05T00:00:00.900Z"}, "floating day range must be positive"},
      {{"2024-03-05", "yesterday", "2024-03-06T00:00:00.000Z"}, "yesterday"},
  };
  for (const auto& [window, error] : cases) {
    SCOPED_TRACE(error);
    logging::LogCapture capture;
    EXPECT_EQ(run(load_floating_day_seed(pool, window, "D")), DaySeed{});
    const auto warned = logged(capture, "focus:tick 日累计种子查询失败，空基线启动");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find(error), std::string::npos) << warned[0];
  }
}

TEST_F(DaySeedTest, APollLoopRestartGetsTheDayOfItsOwnMomentAndNoReplayedSegments) {
  create_usage_tables();
  exec("INSERT INTO app_usages VALUES ('a', 'D', '2024-03-05T10:00:00.000Z', '2024-03-05T11:00:00.000Z', 0)");
  auto day = async::Watch<FloatingDayState>::create({DaySeed{}, "2024-03-05", 480, 4});
  PollLoopBuild first{focus_pipeline::PollConfigSender::create().second};
  first.segments.push_back(SpoolSegment{});
  first.business_date = "at sign-in";
  first.day_state = day.sender.subscribe();
  auto clock = std::make_shared<lifecycle_testing::DeadlineClock>();
  PollLaunch launch(std::make_shared<FocusTrackerPiece>(), std::move(first), pool, "D", clock,
                    std::make_shared<std::atomic<bool>>(false));
  auto build_at = [&](std::string_view wall) {
    clock->set_wall_time(time_point_cast<system_clock::duration>(at(wall)));
    return run(launch.next_build());
  };

  const PollLoopBuild at_sign_in = build_at("2024-03-05T18:30:00Z");
  EXPECT_EQ(at_sign_in.business_date, "at sign-in");
  EXPECT_EQ(at_sign_in.segments.size(), 1u);

  // 02:30 local, before the day starts at 04:00: still the 5th.
  const PollLoopBuild restart = build_at("2024-03-05T18:30:00Z");
  EXPECT_TRUE(restart.segments.empty());
  EXPECT_EQ(restart.business_date, "2024-03-05");
  EXPECT_EQ(restart.utc_offset_minutes, 480);
  EXPECT_EQ(restart.day_start_hour, 4);
  EXPECT_EQ(restart.seed, (DaySeed{{"a", {"a", 3'600'000}}}));

  // The day start moved to midnight meanwhile, and the night passed.
  day.sender.send({DaySeed{}, "2024-03-05", 480, 0});
  const PollLoopBuild later = build_at("2024-03-06T17:00:00Z");
  EXPECT_EQ(later.business_date, "2024-03-07");
  EXPECT_EQ(later.day_start_hour, 0);
  EXPECT_EQ(later.seed, DaySeed{});
}

}  // namespace
}  // namespace sorvane::assembly
