#include "feature/focus/db/local_db.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "feature/focus/db/catalog.hpp"
#include "feature/focus/db/recovery_notice.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/sqlite_migrator/migrator.hpp"
#include "platform/notifications/notifications.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::focus::db {
namespace {

namespace stdfs = std::filesystem;
using boost::asio::awaitable;
using namespace std::chrono_literals;
using fs::testing::read_file;
using fs::testing::write_file;

std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7919u + seed * 104729u) >> 3);
  return out;
}

class LocalDbTest : public ::testing::Test {
 protected:
  LocalDbEnv env() { return LocalDbEnv{rt_.blocking(), clock_, rename_}; }
  stdfs::path path() const { return dir_ / "users" / "u" / "data.db"; }

  template <class F>
  auto run(F f) {
    return async::run_test(rt_, std::move(f));
  }

  async::Runtime rt_{{.workers = 2}};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  std::function<std::error_code(const stdfs::path&, const stdfs::path&)> rename_;
  fs::testing::TempDir dir_;
};

TEST_F(LocalDbTest, NewFileGetsTheFocusTablesAndOneLedgerRow) {
  ASSERT_TRUE(migrator::validate_migration_catalog(focus_migration_catalog()));
  auto tables = run([&]() -> awaitable<std::vector<std::string>> {
    auto opened = co_await open_local_db_with_recovery(path(), env());
    EXPECT_TRUE(opened);
    EXPECT_FALSE(opened->recovery);
    auto conn = co_await opened->pool.acquire();
    auto rows = co_await conn->run([](sorvane::db::Connection& c) {
      return c.query_all<std::string>(
          "SELECT scope || ':' || version FROM schema_migrations UNION ALL "
          "SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite_%' ORDER BY 1");
    });
    conn->release();
    (void)co_await opened->pool.close(1000ms);
    co_return *rows;
  });
  EXPECT_EQ(tables, (std::vector<std::string>{
                        "app_blacklist_intervals", "app_local_profile", "app_meta", "app_usages",
                        "focus:1", "focus_archived_restore_days", "focus_screenshot_index",
                        "idx_app_blacklist_intervals_time", "idx_app_usages_dirty", "idx_app_usages_time", "meta",
                        "schema_migrations"}));
}

TEST_F(LocalDbTest, RandomBytesWithCompanionsAreMovedAsideUnchangedAndReplaced) {
  logging::LogCapture capture;
  const std::string data = random_bytes(8192, 1), wal = random_bytes(4096, 2), shm = random_bytes(32768, 3);
  write_file(path(), data);
  write_file(stdfs::path(path()) += "-wal", wal);
  write_file(stdfs::path(path()) += "-shm", shm);
  const std::string stamp = "20231114T221320Z";  // the manual clock's wall time
  auto report = run([&]() -> awaitable<std::optional<DbRecoveryReport>> {
    auto opened = co_await open_local_db_with_recovery(path(), env());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    if (!opened) co_return std::nullopt;
    (void)co_await opened->pool.close(1000ms);
    co_return opened->recovery;
  });
  ASSERT_TRUE(report);
  EXPECT_EQ(report->kind, DbDamageKind::NotADatabase);
  const stdfs::path backup = path().string() + ".corrupt-" + stamp;
  EXPECT_EQ(report->backup_path, backup);
  EXPECT_TRUE(read_file(backup) == data);
  // The engine drops the companions of a file it cannot read when it closes
  // it; none of them reaches the new file.
  EXPECT_FALSE(read_file(path().string() + "-wal") == wal);
  EXPECT_FALSE(read_file(path().string() + "-shm") == shm);
  EXPECT_FALSE(read_file(path()) == data);
  EXPECT_TRUE(capture.contains(R"("message":"damaged local database moved aside and recreated")"));
  EXPECT_TRUE(capture.contains(R"("reason":"sqlite_notadb")"));
  EXPECT_TRUE(capture.contains(backup.string()));
}

TEST_F(LocalDbTest, OnlyCorruptAndNotADatabaseCountAsDamage) {
  struct Case {
    int extended;
    sorvane::db::ErrorKind kind;
    std::optional<DbDamageKind> expected;
  };
  using sorvane::db::ErrorKind;
  const Case cases[] = {
      {11, ErrorKind::sqlite, DbDamageKind::Corrupt},      {267, ErrorKind::sqlite, DbDamageKind::Corrupt},
      {779, ErrorKind::sqlite, DbDamageKind::Corrupt},     {26, ErrorKind::sqlite, DbDamageKind::NotADatabase},
      {5, ErrorKind::sqlite, std::nullopt},                {517, ErrorKind::sqlite, std::nullopt},
      {6, ErrorKind::sqlite, std::nullopt},                {13, ErrorKind::sqlite, std::nullopt},
      {266, ErrorKind::sqlite, std::nullopt},              {26, ErrorKind::closed, std::nullopt},
  };
  for (const Case& c : cases) {
    sorvane::db::Error e;
    e.kind = c.kind;
    e.extended_code = c.extended;
    e.code = c.extended & 0xff;
    EXPECT_EQ(classify_db_damage(FocusDbError{e}), c.expected) << c.extended;
  }
  EXPECT_EQ(classify_db_damage(FocusDbError{FocusDbError::Io{"x"}}), std::nullopt);
}

TEST_F(LocalDbTest, TenFailedRenamesLeaveTheFileInPlaceAndGiveTheFirstError) {
  logging::LogCapture capture;
  const std::string data = random_bytes(4096, 9);
  write_file(path(), data);
  int renames = 0;
  rename_ = [&renames](const stdfs::path&, const stdfs::path&) {
    ++renames;
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  auto clock = clock_;
  auto failed = run([&]() -> awaitable<std::string> {
    auto advancing = async::spawn(rt_.executor(), "advance", [clock]() -> awaitable<void> {
      for (int i = 0; i < 9; ++i) {
        co_await clock->wait_for_sleepers(1);
        clock->advance(1s);
      }
    });
    auto opened = co_await open_local_db_with_recovery(path(), env());
    co_await advancing.wait();
    co_return opened ? std::string("opened") : opened.error().display();
  });
  EXPECT_EQ(renames, 10);
  EXPECT_NE(failed.find("focus db: sqlite: "), std::string::npos) << failed;
  EXPECT_TRUE(read_file(path()) == data);
  EXPECT_EQ(names_in(path().parent_path()), std::vector<std::string>{"data.db"});
  EXPECT_TRUE(capture.contains(R"("outcome":"move_failed")"));
}

TEST_F(LocalDbTest, MovingAsideCountsUpPastTakenNamesAndUndoesAFailedMove) {
  write_file(path(), "db");
  write_file(path().string() + ".corrupt-S", "older");
  write_file(path().string() + ".corrupt-S-2-wal", "older wal");
  auto moved = move_damaged_db_aside(path(), "S", env());
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, path().string() + ".corrupt-S-3");

  write_file(path(), "db");
  write_file(path().string() + "-wal", "wal");
  rename_ = [](const stdfs::path& from, const stdfs::path& to) {
    if (from.extension() == ".db") return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    stdfs::rename(from, to, ec);
    return ec;
  };
  EXPECT_FALSE(move_damaged_db_aside(path(), "T", env()));
  EXPECT_EQ(read_file(path().string() + "-wal"), "wal");
  EXPECT_FALSE(stdfs::exists(path().string() + ".corrupt-T-wal"));
}

TEST_F(LocalDbTest, PruningKeepsTheFirstAndTheTwoNewestCopies) {
  const std::string base = path().string() + ".corrupt-2023010";
  for (int i = 1; i <= 5; ++i) {
    write_file(base + std::to_string(i), "x");
    write_file(base + std::to_string(i) + "-wal", "w");
  }
  write_file(path(), "live");
  prune_damaged_db_backups(path(), 3);
  EXPECT_EQ(names_in(path().parent_path()),
            (std::vector<std::string>{"data.db", "data.db.corrupt-20230101", "data.db.corrupt-20230101-wal",
                                      "data.db.corrupt-20230104", "data.db.corrupt-20230104-wal",
                                      "data.db.corrupt-20230105", "data.db.corrupt-20230105-wal"}));
}

TEST_F(LocalDbTest, TheNoticeUsesTheShellsFacilityAndSaysSoWithoutOne) {
  class Sink final : public platform::EventSink {
    void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
  } sink;
  platform::Shell app(sink, rt_.executor());
  EXPECT_FALSE(recovery_notice_worker(app, ui_language::UiLanguage::english));
  logging::LogCapture capture;
  app.states().manage_shared<platform::Notifications>(std::make_shared<platform::LoggedNotifications>());
  EXPECT_TRUE(recovery_notice_worker(app, ui_language::UiLanguage::english));
  EXPECT_TRUE(capture.contains("The local data file was damaged. Sorvane started a new one and kept the original."));
  EXPECT_TRUE(capture.contains(R"("title":"Sorvane")"));
}

}  // namespace
}  // namespace sorvane::focus::db
