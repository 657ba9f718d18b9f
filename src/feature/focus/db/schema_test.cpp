#include "feature/focus/db/schema.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "feature/focus/db/meta.hpp"
#include "feature/focus/db/screenshot_index.hpp"
#include "feature/focus/db/testing.hpp"
#include "feature/focus/db/catalog.hpp"

namespace sorvane::focus::db {
namespace {

using boost::asio::awaitable;
using testing::FocusDbFixture;

constexpr std::string_view kNow = "2023-11-14T22:13:20.000Z";  // the manual clock's wall time
constexpr std::string_view kDevice = "11111111-1111-4111-8111-111111111111";

std::vector<std::int64_t> focus_versions(FocusDbFixture& f) {
  std::vector<std::int64_t> out;
  for (auto v : f.all<std::int64_t>("SELECT version FROM schema_migrations WHERE scope = 'focus' ORDER BY version"))
    out.push_back(v);
  return out;
}

const std::vector<std::int64_t> kAllVersions{1, 2, 7, 11, 12, 16, 17, 18, 19, 20};

void expect_full_schema(FocusDbFixture& f) {
  EXPECT_EQ(focus_versions(f), kAllVersions);
  EXPECT_EQ(f.one<std::string>("SELECT value FROM meta WHERE key = ?1", kResubmitKey), "1");
  EXPECT_EQ(f.one<std::string>("SELECT value FROM meta WHERE key = ?1", kIconTrimKey), "1");
  for (std::string_view name :
       {"reward_focus_evidence", "idx_reward_focus_evidence_due", "idx_reward_focus_evidence_started",
        "app_usage_day_dirty", "app_usages_day_rollup_update", "app_custom_icons", "idx_app_usages_last_sync_attempt"}) {
    EXPECT_TRUE(f.one<std::int64_t>("SELECT 1 FROM sqlite_master WHERE name = ?1", name)) << name;
  }
  EXPECT_TRUE(f.one<std::int64_t>("SELECT 1 FROM pragma_table_info('app_usages') WHERE name = 'reject_reason'"));
  EXPECT_TRUE(f.one<std::int64_t>("SELECT 1 FROM pragma_table_info('app_usages') WHERE name = 'duration_ms'"));
}

TEST(FocusSchema, EmptyFileOpensToTheFullCatalogWithPreLedgerEntriesStampedTogether) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  expect_full_schema(f);
  auto stamps = f.all<std::string>(
      "SELECT DISTINCT applied_at FROM schema_migrations WHERE scope = 'focus' AND version IN (1, 2, 7)");
  EXPECT_EQ(stamps.size(), 1u);
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usage_day_dirty"), 0);
}

TEST(FocusSchema, ReopeningRunsNothingTwiceAndKeepsData) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  f.add_usage("a", kDevice, "app.one", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z");
  FocusDbFixture* same = &f;
  auto again = async::run_test(same->runtime(), [&]() -> awaitable<std::expected<void, FocusDbError>> {
    auto pool = co_await open_focus_db(same->runtime().blocking(), same->path(), same->clock());
    if (!pool) co_return std::unexpected(pool.error());
    co_await pool->close(std::chrono::seconds(5));
    co_return std::expected<void, FocusDbError>{};
  });
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(focus_versions(f), kAllVersions);
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usages"), 1);
}

// A file written before the ledger: the V1 tables without `reject_reason`,
// the restore tables with a job left running, and refused rows.
void seed_pre_ledger(FocusDbFixture& f) {
  std::string v1(focus_migration_catalog().front().sql);
  const std::string col = "  reject_reason TEXT\n";
  v1.replace(v1.find(col), col.size(), "  reject_reason_absent INTEGER\n");
  f.exec(v1);
  f.exec(
      "CREATE TABLE focus_history_restore_jobs (job_id TEXT PRIMARY KEY NOT NULL, singleton INTEGER NOT NULL UNIQUE "
      "CHECK (singleton = 1), from_date TEXT NOT NULL, through_date TEXT NOT NULL, state TEXT NOT NULL, pause_reason "
      "TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
      "CREATE TABLE focus_history_restore_job_days (job_id TEXT NOT NULL REFERENCES "
      "focus_history_restore_jobs(job_id) ON DELETE CASCADE, business_date TEXT NOT NULL, state TEXT NOT NULL, source "
      "TEXT, result_state TEXT, returned_record_count INTEGER NOT NULL DEFAULT 0, attempt_count INTEGER NOT NULL "
      "DEFAULT 0, retry_after_at TEXT, error_code TEXT, PRIMARY KEY (job_id, business_date));"
      "INSERT INTO focus_history_restore_jobs VALUES ('j', 1, '2024-01-01', '2024-01-03', 'running', NULL, 't0', "
      "'t0');"
      "INSERT INTO focus_history_restore_job_days (job_id, business_date, state) VALUES ('j', '2024-01-01', 'done'),"
      " ('j', '2024-01-02', 'running'), ('j', '2024-01-03', 'running');"
      "INSERT INTO app_local_profile (bundle_id, icon_data_url, updated_at) VALUES ('app.one', 'data:x', 't0');");
}

TEST(FocusSchema, PreLedgerFileIsRecordedAddsTheMissingColumnAndPausesTheRunningJob) {
  FocusDbFixture f;
  seed_pre_ledger(f);
  f.add_usage("a", kDevice, "app.one", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z");
  ASSERT_TRUE(f.open());
  expect_full_schema(f);
  EXPECT_EQ(f.one<std::int64_t>("SELECT reject_reason IS NULL FROM app_usages"), 1);
  EXPECT_EQ(f.all<std::string>("SELECT state FROM focus_history_restore_jobs"), std::vector<std::string>{"paused"});
  auto job = f.all<std::string, std::string, std::string>(
      "SELECT state, pause_reason, updated_at FROM focus_history_restore_jobs");
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0], std::make_tuple(std::string("paused"), std::string("interrupted"), std::string(kNow)));
  EXPECT_EQ(f.all<std::string>("SELECT state FROM focus_history_restore_job_days ORDER BY business_date"),
            (std::vector<std::string>{"done", "pending", "pending"}));
  EXPECT_EQ(f.one<std::int64_t>("SELECT icon_data_url IS NULL FROM app_local_profile"), 1);
  // Existing history is queued once for roll-up: first day to two days after the last start.
  auto queued = f.all<std::string, std::string>("SELECT from_day, to_day FROM app_usage_day_dirty");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], std::make_tuple(std::string("2024-05-01"), std::string("2024-05-03")));
  // Deleting a job removes its days.
  f.run("DELETE FROM focus_history_restore_jobs");
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM focus_history_restore_job_days"), 0);
}

TEST(FocusSchema, V1OnlyFileGetsEveryLaterVersion) {
  FocusDbFixture f;
  f.exec(std::string(focus_migration_catalog().front().sql));
  f.exec(
      "CREATE TABLE schema_migrations (scope TEXT NOT NULL, version INTEGER NOT NULL, checksum TEXT NOT NULL, "
      "applied_at TEXT NOT NULL, PRIMARY KEY (scope, version));"
      "INSERT INTO schema_migrations VALUES ('focus', 1, 'old', 'then');");
  ASSERT_TRUE(f.open());
  expect_full_schema(f);
  // The edited-looking V1 is only warned about, never run again.
  EXPECT_EQ(f.one<std::string>("SELECT checksum FROM schema_migrations WHERE scope = 'focus' AND version = 1"), "old");
}

TEST(FocusSchema, RefusedRowsAreReclassifiedByReason) {
  struct Case {
    std::string_view name;
    int dirty;
    std::optional<std::string> reason;
    int want_dirty;
    std::optional<std::string> want_reason;
  };
  const std::string retention = "REJECTION_REASON_OUTSIDE_RETENTION_WINDOW";
  const std::string range = "REJECTION_REASON_TIME_RANGE_INVALID";
  const Case cases[] = {
      {"retention", 2, retention, 3, retention},
      {"retention_prefix", 2, retention + ": day 2019-01-01", 3, retention + ": day 2019-01-01"},
      {"retention_confirmed", 0, retention, 0, retention},
      {"retention_pending", 1, retention, 1, retention},
      {"retention_local", 3, retention, 3, retention},
      {"retention_later_in_text", 2, "x " + retention, 2, "x " + retention},
      {"null_reason", 2, std::nullopt, 2, std::nullopt},
      {"range", 2, range, 1, std::nullopt},
      {"range_prefix", 2, range + " (end before start)", 1, std::nullopt},
      {"other", 2, "REJECTION_REASON_DUPLICATE", 2, "REJECTION_REASON_DUPLICATE"},
  };
  FocusDbFixture f;
  seed_pre_ledger(f);
  f.exec("ALTER TABLE app_usages ADD COLUMN reject_reason TEXT");
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    const std::string day = "2024-05-" + std::string(n < 10 ? "0" : "") + std::to_string(n);
    f.add_usage(c.name, kDevice, "app.one", day + "T10:00:00.000Z", day + "T11:00:00.000Z", c.dirty);
    f.run("UPDATE app_usages SET reject_reason = ?2 WHERE id = ?1", c.name, c.reason);
  }
  ASSERT_TRUE(f.open());
  for (const auto& c : cases) {
    auto row = f.all<std::int64_t, std::optional<std::string>>(
        "SELECT local_dirty, reject_reason FROM app_usages WHERE id = ?1", c.name);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(std::get<0>(row[0]), c.want_dirty) << c.name;
    EXPECT_EQ(std::get<1>(row[0]), c.want_reason) << c.name;
  }
  // A later refusal for an invalid range stays refused: the fix ran once.
  f.run("UPDATE app_usages SET local_dirty = 2, reject_reason = ?1 WHERE id = 'range'", range);
  FocusDbFixture* same = &f;
  auto again = async::run_test(same->runtime(), [&]() -> awaitable<bool> {
    co_return bool(co_await migrate_focus_schema(same->pool(), same->clock()));
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(f.one<std::int64_t>("SELECT local_dirty FROM app_usages WHERE id = 'range'"), 2);
}

TEST(FocusSchema, RollupTriggersQueueOnlyChangesThatAlterTheSummaries) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  f.add_usage("a", kDevice, "app.one", "2024-05-01T23:00:00.000Z", "2024-05-02T01:00:00.000Z");
  auto queue = [&] {
    return f.all<std::string, std::string>("SELECT from_day, to_day FROM app_usage_day_dirty ORDER BY 1, 2");
  };
  using Q = std::vector<std::tuple<std::string, std::string>>;
  EXPECT_EQ(queue(), (Q{{"2024-05-01", "2024-05-02"}}));
  f.run("DELETE FROM app_usage_day_dirty");
  struct Step {
    std::string_view name;
    std::string_view sql;
    Q want;
  };
  const Step steps[] = {
      {"confirmed", "UPDATE app_usages SET local_dirty = 0", {}},
      {"kept_local", "UPDATE app_usages SET local_dirty = 3", {}},
      {"attempt", "UPDATE app_usages SET sync_attempt_count = 5, reject_reason = 'x'", {}},
      {"refused", "UPDATE app_usages SET local_dirty = 2", {{"2024-05-01", "2024-05-02"}}},
      {"refused_to_local", "UPDATE app_usages SET local_dirty = 3", {{"2024-05-01", "2024-05-02"}}},
      {"moved",
       "UPDATE app_usages SET started_at = '2024-06-01T10:00:00.000Z', ended_at = '2024-06-01T11:00:00.000Z'",
       {{"2024-05-01", "2024-05-02"}, {"2024-06-01", "2024-06-01"}}},
      {"deleted", "DELETE FROM app_usages", {{"2024-06-01", "2024-06-01"}}},
  };
  for (const auto& s : steps) {
    f.exec(s.sql);
    EXPECT_EQ(queue(), s.want) << s.name;
    f.run("DELETE FROM app_usage_day_dirty");
  }
  // A write with its own conflict clause over an already queued range.
  f.add_usage("b", kDevice, "app.one", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z");
  f.run(
      "INSERT OR REPLACE INTO app_usages (id, client_event_id, device_id, bundle_id, started_at, ended_at, "
      "duration_seconds, window_title_ciphertext, window_title_nonce, document_name_ciphertext, document_name_nonce, "
      "dek_version, created_at) SELECT id, client_event_id, device_id, bundle_id, started_at, ended_at, 60, x'01', "
      "x'01', x'01', x'01', 1, created_at FROM app_usages WHERE id = 'b'");
  EXPECT_EQ(queue(), (Q{{"2024-05-01", "2024-05-01"}}));
}

TEST(FocusSchema, ConstraintsHold) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  EXPECT_THROW(
      f.run("INSERT INTO app_usages (id, client_event_id, device_id, bundle_id, started_at, ended_at, "
            "duration_seconds, window_title_ciphertext, window_title_nonce, document_name_ciphertext, "
            "document_name_nonce, dek_version, created_at) VALUES ('x', 'x', 'd', 'no.meta', 't', 't', 0, x'', x'', "
            "x'', x'', 1, 't')"),
      std::runtime_error);
  f.run("INSERT INTO app_custom_icons (bundle_id, data_url, updated_at) VALUES ('App.One', 'data:png', 't')");
  EXPECT_EQ(f.one<std::string>("SELECT data_url FROM app_custom_icons WHERE bundle_id = 'app.ONE'"), "data:png");
  EXPECT_THROW(f.run("INSERT INTO focus_history_restore_jobs VALUES ('j2', 2, 'a', 'b', 'running', NULL, 't', 't')"),
               std::runtime_error);
}

TEST(FocusMeta, ReadsAndUpserts) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto run = [&](auto make) { return async::run_test(f.runtime(), make); };
  auto read = [&](std::string key) {
    return run([&]() -> awaitable<std::expected<std::optional<std::string>, FocusDbError>> {
      co_return co_await read_focus_meta(f.pool(), key);
    });
  };
  auto write = [&](std::string key, std::string value) {
    return run([&]() -> awaitable<bool> { co_return bool(co_await upsert_focus_meta(f.pool(), key, value)); });
  };
  EXPECT_EQ(read("visual_day_start_hour").value(), std::nullopt);
  ASSERT_TRUE(write("visual_day_start_hour", "4"));
  ASSERT_TRUE(write("visual_day_start_hour", "5"));
  ASSERT_TRUE(write("empty", ""));
  EXPECT_EQ(read("visual_day_start_hour").value(), "5");
  EXPECT_EQ(read("VISUAL_DAY_START_HOUR").value(), std::nullopt);
  EXPECT_EQ(read("empty").value(), "");
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM meta WHERE key = 'visual_day_start_hour'"), 1);
}

TEST(FocusSchema, TitleClearIdsPageInIdOrder) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  for (auto id : {"c", "a", "b", "d"})
    f.add_usage(id, kDevice, "app.one", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:01.000Z");
  f.add_usage("e", kDevice, "app.one", "2024-05-03T10:00:00.000Z", "2024-05-03T10:00:01.000Z");
  f.add_usage("f", kDevice, "app.two", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:01.000Z");
  sorvane::db::Connection* conn = nullptr;
  auto c = sorvane::db::Connection::open({.path = f.path()});
  ASSERT_TRUE(c);
  conn = c->get();
  auto ids = conn->run_blocking([](sorvane::db::Connection& k) {
    return collect_title_clear_ids(k, "app.one", "2024-05-02T00:00:00.000Z", "a", 2);
  });
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"b", "c"}));
}

}  // namespace
}  // namespace sorvane::focus::db

namespace sorvane::focus::db {
namespace {

TEST(ScreenshotIndex, UpsertReplacesAndLookupReturnsOnlyAskedInstants) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto upsert = [&](ScreenshotIndexEntry e) {
    return async::run_test(f.runtime(), [&]() -> awaitable<bool> {
      co_return bool(co_await upsert_screenshot_index_entry(f.pool(), e));
    });
  };
  auto load = [&](std::vector<std::int64_t> at) {
    return async::run_test(f.runtime(),
                           [&]() -> awaitable<std::expected<std::vector<ScreenshotIndexEntry>, FocusDbError>> {
                             co_return co_await load_screenshot_index_entries(f.pool(), at);
                           })
        .value();
  };
  for (std::int64_t at : {5, 500, 1000}) ASSERT_TRUE(upsert({at, "app.one", std::string(kDevice)}));
  ASSERT_TRUE(upsert({5, "app.two", "other"}));
  using Entries = std::vector<ScreenshotIndexEntry>;
  EXPECT_EQ(load({1000, 5, 5}), (Entries{{5, "app.two", "other"}, {1000, "app.one", std::string(kDevice)}}));
  EXPECT_EQ(load({}), Entries{});
  EXPECT_EQ(load({-1, -5}), Entries{});
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM focus_screenshot_index"), 3);
}

}  // namespace
}  // namespace sorvane::focus::db
