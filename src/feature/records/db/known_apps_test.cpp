#include "feature/records/db/known_apps.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "feature/focus/db/testing.hpp"
#include "feature/records/db/day_rollup.hpp"

namespace sorvane::records {
namespace {

using boost::asio::awaitable;
using focus::db::testing::FocusDbFixture;
constexpr std::string_view kA = "aaaaaaaa-0000-4000-8000-000000000001";

std::int64_t ms(std::string_view t) { return *parse_utc_ms_text(t); }

TEST(KnownApps, TotalsLeaveHiddenTimeOutAndInstalledAppsShow) {
  FocusDbFixture f;
  f.clock()->set_wall_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms("2024-06-30T00:00:00.000Z"))));
  ASSERT_TRUE(f.open());
  // app.h: two hours on 05-01 (half hidden), one on 05-02 (all hidden), one on 05-03 (not hidden).
  f.add_usage("1", kA, "app.h", "2024-05-01T10:00:00.000Z", "2024-05-01T12:00:00.000Z");
  f.add_usage("2", kA, "app.h", "2024-05-02T10:00:00.000Z", "2024-05-02T11:00:00.000Z");
  f.add_usage("3", kA, "app.h", "2024-05-03T10:00:00.000Z", "2024-05-03T11:00:00.000Z");
  f.add_usage("4", kA, "app.b", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.500Z");
  f.run("UPDATE app_meta SET display_name = '  ' WHERE bundle_id = 'app.b'");
  f.run("INSERT INTO app_local_profile (bundle_id, display_name, icon_data_url, updated_at) VALUES "
        "('app.installed', ' Installed ', 'data:image/png;base64,AA', 't'), ('app.h', NULL, ?1, 't')",
        std::string(131'073, 'x'));
  f.run("INSERT INTO app_meta (bundle_id, display_name, created_at) VALUES ('app.never', 'Never', 't')");
  focus::HiddenIntervals hidden(std::vector<focus::BlacklistInterval>{
      {"app.h", ms("2024-05-01T11:00:00.000Z"), ms("2024-05-03T00:00:00.000Z")}});
  auto got = async::run_test(f.runtime(), [&]() -> awaitable<std::expected<std::vector<KnownApp>, focus::FocusDbError>> {
    co_return co_await query_known_apps(f.pool(), hidden, f.clock());
  });
  ASSERT_TRUE(got) << got.error().display();
  // A total without any name row still shows, under its id.
  f.run("INSERT INTO app_usage_day_apps VALUES ('2024-05-04', 'app.orphan', 5000)");
  std::sort(got->begin(), got->end(), [](const KnownApp& a, const KnownApp& b) { return a.bundle_id < b.bundle_id; });
  EXPECT_EQ(*got, (std::vector<KnownApp>{{"app.b", "app.b", 30, std::nullopt},
                                         {"app.h", "app.h", 7200, std::nullopt},
                                         {"app.installed", "Installed", 0, "data:image/png;base64,AA"}}));
  auto listed = async::run_test(f.runtime(), [&]() -> awaitable<std::expected<std::vector<KnownApp>, focus::FocusDbError>> {
    co_return co_await list_known_apps(f.pool(), f.clock());
  });
  ASSERT_TRUE(listed);
  std::vector<std::string> order;
  for (const auto& a : *listed) order.push_back(a.bundle_id + "=" + std::to_string(a.total_seconds));
  EXPECT_EQ(order, (std::vector<std::string>{"app.h=14400", "app.b=30", "app.orphan=5", "app.installed=0"}));
}

}  // namespace
}  // namespace sorvane::records
