#include "feature/focus/db/local_backup.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"

namespace sorvane::focus::db {
namespace {

using boost::asio::awaitable;
using testing::FocusDbFixture;
constexpr std::string_view kDevice = "aaaaaaaa-0000-4000-8000-000000000001";

TEST(LocalBackupMarks, FirstVerdictIsFinalAndTheSummaryCountsPendingAndStored) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto summary = [&] { return async::run_test(f.runtime(), local_backup_summary(f.pool())).value(); };
  auto mark = [&](std::vector<LocalBackupMark> marks) {
    return bool(async::run_test(f.runtime(), record_local_backup_marks(f.pool(), std::move(marks), f.clock())));
  };
  EXPECT_EQ(summary(), (LocalBackupCounts{0, std::nullopt, std::nullopt, 0}));
  f.add_usage("a", kDevice, "app", "2024-05-01T10:00:00.000Z", "2024-05-01T10:01:00.000Z", 3);
  f.add_usage("b", kDevice, "app", "2024-05-02T10:00:00.000Z", "2024-05-02T10:01:00.000Z", 3);
  f.add_usage("c", kDevice, "app", "2024-05-03T10:00:00.000Z", "2024-05-03T10:01:00.000Z", 3);
  f.add_usage("d", kDevice, "app", "2024-05-04T10:00:00.000Z", "2024-05-04T10:01:00.000Z", 1);
  EXPECT_EQ(summary(), (LocalBackupCounts{3, "2024-05-01T10:00:00.000Z", "2024-05-03T10:00:00.000Z", 0}));
  ASSERT_TRUE(mark({{"a", LocalBackupOutcome::stored},
                    {"b", LocalBackupOutcome::day_full},
                    {"b", LocalBackupOutcome::stored},
                    {"ghost", LocalBackupOutcome::invalid}}));
  EXPECT_EQ(summary(), (LocalBackupCounts{1, "2024-05-03T10:00:00.000Z", "2024-05-03T10:00:00.000Z", 1}));
  EXPECT_EQ(f.one<std::string>("SELECT outcome FROM focus_local_backup_marks WHERE client_event_id = 'b'"), "day_full");
  // A stored record counts only while it stays on this device alone.
  f.run("UPDATE app_usages SET local_dirty = 0 WHERE id = 'a'");
  EXPECT_EQ(summary().backed_up, 0);
  EXPECT_TRUE(mark({}));
}

}  // namespace
}  // namespace sorvane::focus::db
