#include "feature/focus/commands/status_commands.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"

namespace sorvane::focus::commands {
namespace {

using db::testing::FocusDbFixture;
const std::string kHere = "aaaaaaaa-0000-4000-8000-000000000001";

TEST(StatusCommands, SyncStatusCountsStatesAndReadsTheLoop) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto ctx = std::make_shared<FocusCommandContext>(FocusCommandContext{f.pool(), "u", kHere, 0, {}, f.clock(), nullptr});
  auto source = std::make_shared<FixedContextSource>(ctx);
  auto status = [&] { return async::run_test(f.runtime(), focus_get_sync_status(source)); };
  auto fresh = status();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(json::encode(*fresh),
            R"({"pending":0,"rejected":0,"local_only":0,"cursor":"","last_attempt_at":null,"last_success_at":null,)"
            R"("runtime":{"phase":"unknown","reason":null}})");
  int n = 0;
  for (int dirty : {1, 1, 2, 3, 0}) {
    const std::string id = std::to_string(++n);
    f.add_usage(id, kHere, "app", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:01.000Z", dirty);
  }
  f.run("UPDATE app_usages SET last_sync_attempt_at = '2024-05-02T00:00:00.000Z' WHERE id = '2'");
  f.run("INSERT INTO meta VALUES ('focus_sync_cursor', 'c-7'), ('focus_sync_last_success_at_ms', '1714608000000')");
  ctx->sync_status->publish({FocusSyncPhase::backoff, FocusSyncReason::network, FocusSyncStep::upload});
  auto got = status();
  ASSERT_TRUE(got);
  EXPECT_EQ(json::encode(*got),
            R"({"pending":2,"rejected":1,"local_only":1,"cursor":"c-7","last_attempt_at":"2024-05-02T00:00:00.000Z",)"
            R"("last_success_at":"2024-05-02T00:00:00.000Z","runtime":{"phase":"backoff","reason":"network","step":"upload"}})");
  ctx->sync_status->mark_stopped();
  EXPECT_EQ(status()->runtime.phase, FocusSyncPhase::stopped);

  // A forced sync leaves one stored wake-up however often it is asked.
  ASSERT_TRUE(async::run_test(f.runtime(), focus_force_sync(source)));
  ASSERT_TRUE(async::run_test(f.runtime(), focus_force_sync(source)));
  EXPECT_TRUE(ctx->sync_status->wakeup().take_permit());
  EXPECT_FALSE(ctx->sync_status->wakeup().take_permit());
}

TEST(StatusCommands, LocalBackupSummaryGivesUtc8Dates) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  f.add_usage("a", kHere, "app", "2024-05-01T17:00:00.000Z", "2024-05-01T17:01:00.000Z", 3);
  auto source = std::make_shared<FixedContextSource>(
      std::make_shared<const FocusCommandContext>(FocusCommandContext{f.pool(), "u", kHere, 0, {}, f.clock(), nullptr}));
  auto got = async::run_test(f.runtime(), focus_local_backup_summary(source));
  ASSERT_TRUE(got);
  EXPECT_EQ(json::encode(*got),
            R"({"pending_count":1,"earliest_date":"2024-05-02","latest_date":"2024-05-02","backed_up_count":0})");

  // A failed read answers in the backup commands' form, without the
  // database's own text.
  f.run("DROP TABLE focus_local_backup_marks");
  auto failed = async::run_test(f.runtime(), focus_local_backup_summary(source));
  ASSERT_FALSE(failed);
  EXPECT_EQ(json::to_text(failed.error()), R"({"code":"db_error","message":"无法读取或保存备份进度"})");
}

TEST(StatusCommands, LastSuccessTexts) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> want;
  };
  for (const auto& c : {Case{std::nullopt, std::nullopt}, Case{"", std::nullopt}, Case{"0", std::nullopt},
                        Case{"-5", std::nullopt}, Case{"12x", std::nullopt}, Case{"+", std::nullopt},
                        Case{"99999999999999999999", std::nullopt}, Case{"+1", "1970-01-01T00:00:00.001Z"},
                        Case{"1714608000123", "2024-05-02T00:00:00.123Z"}}) {
    EXPECT_EQ(last_success_text(c.stored), c.want) << c.stored.value_or("<none>");
  }
}

TEST(StatusCommands, VisualDayStartIsClampedAndStored) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto source = std::make_shared<FixedContextSource>(
      std::make_shared<const FocusCommandContext>(FocusCommandContext{f.pool(), "u", kHere, 0, {}, f.clock(), nullptr}));
  for (auto [hour, stored] : {std::pair<int, std::string>{5, "5"}, {0, "0"}, {24, "23"}, {255, "23"}}) {
    ASSERT_TRUE(async::run_test(f.runtime(), focus_set_visual_day_start(source, std::uint8_t(hour))));
    EXPECT_EQ(f.one<std::string>("SELECT value FROM meta WHERE key = 'visual_day_start_hour'"), stored);
  }
}

}  // namespace
}  // namespace sorvane::focus::commands
