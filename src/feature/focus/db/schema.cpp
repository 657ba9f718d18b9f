#include "feature/focus/db/schema.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "feature/focus/db/catalog_v2_up.hpp"
#include "feature/focus/db/catalog.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/sqlite_migrator/migrator.hpp"

namespace sorvane::focus::db {
namespace {

using boost::asio::awaitable;
using Done = std::expected<void, FocusDbError>;

constexpr std::string_view kOutsideRetention = "REJECTION_REASON_OUTSIDE_RETENTION_WINDOW";
constexpr std::string_view kTimeRangeInvalid = "REJECTION_REASON_TIME_RANGE_INVALID";

constexpr std::string_view kRewardOutbox[] = {
    "CREATE TABLE IF NOT EXISTS reward_focus_evidence (evidence_id TEXT PRIMARY KEY, started_at_ms INTEGER NOT NULL, "
    "ended_at_ms INTEGER NOT NULL CHECK (ended_at_ms > started_at_ms), workspace_lease_generation INTEGER NOT NULL "
    "CHECK (workspace_lease_generation > 0), attempt_count INTEGER NOT NULL DEFAULT 0, next_attempt_at_ms INTEGER NOT "
    "NULL DEFAULT 0, created_at_ms INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_reward_focus_evidence_due ON reward_focus_evidence(next_attempt_at_ms, "
    "started_at_ms)",
    "CREATE INDEX IF NOT EXISTS idx_reward_focus_evidence_started ON reward_focus_evidence(started_at_ms)",
};

FocusDbError from_db(sdb::Error e) { return FocusDbError(std::move(e)); }

std::int64_t wall_millis(const std::shared_ptr<async::Clock>& clock) {
  const auto now = clock ? clock->wall_now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

// Records refused only for lying outside the service's retention window
// are valid: they stay on this device with their reason.
sdb::Result<void> reclassify_retention(sdb::Connection& c) {
  SORVANE_TRY(c.exec("UPDATE app_usages SET local_dirty = ?1 WHERE local_dirty = ?2 AND substr(reject_reason, 1, "
                     "length(?3)) = ?3",
                     3, 2, kOutsideRetention));
  return {};
}

sdb::Result<void> resubmit_time_range_once(sdb::Connection& c) {
  auto tx = SORVANE_TRY(c.begin(sdb::TxMode::immediate));
  auto done = SORVANE_TRY(c.query_one<std::int64_t>("SELECT 1 FROM meta WHERE key = ?1", kResubmitKey));
  if (done) return tx.rollback();
  SORVANE_TRY(c.exec("UPDATE app_usages SET local_dirty = ?1, reject_reason = NULL WHERE local_dirty = ?2 AND "
                     "substr(reject_reason, 1, length(?3)) = ?3",
                     1, 2, kTimeRangeInvalid));
  SORVANE_TRY(c.exec("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, '1')", kResubmitKey));
  return tx.commit();
}

sdb::Result<void> trim_icons_once(sdb::Connection& c) {
  auto done = SORVANE_TRY(c.query_one<std::int64_t>("SELECT 1 FROM meta WHERE key = ?1", kIconTrimKey));
  if (done) return {};
  SORVANE_TRY(c.exec("UPDATE app_local_profile SET icon_data_url = NULL WHERE icon_data_url IS NOT NULL"));
  SORVANE_TRY(c.exec("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, '1')", kIconTrimKey));
  return {};
}

sdb::Result<void> pause_interrupted_restore(sdb::Connection& c, const std::string& now) {
  auto tx = SORVANE_TRY(c.begin(sdb::TxMode::deferred));
  SORVANE_TRY(c.exec("UPDATE focus_history_restore_jobs SET state='paused',pause_reason='interrupted',updated_at=?1 "
                     "WHERE state='running'",
                     now));
  SORVANE_TRY(c.exec("UPDATE focus_history_restore_job_days SET state='pending' WHERE state='running'"));
  return tx.commit();
}

sdb::Result<void> create_reward_outbox(sdb::Connection& c) {
  for (auto sql : kRewardOutbox) SORVANE_TRY(c.exec(sql));
  return {};
}

}  // namespace

std::vector<migrator::MigrationCatalogEntry> focus_catalog() {
  const auto first = focus_migration_catalog();
  std::vector<migrator::MigrationCatalogEntry> all(first.begin(), first.end());
  for (const auto& e : focus_catalog_after_v1()) all.push_back(e);
  return all;
}

sdb::Result<void> ensure_column(sdb::Connection& conn, std::string_view table, std::string_view column,
                                std::string_view declaration) {
  auto has = SORVANE_TRY(conn.query_one<std::int64_t>("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", table,
                                                      column));
  if (has) return {};
  std::string sql = "ALTER TABLE ";
  sql.append(table).append(" ADD COLUMN ").append(column).append(" ").append(declaration);
  return conn.execute(sql);
}

awaitable<Done> migrate_focus_schema(const sdb::Pool& pool, std::shared_ptr<async::Clock> clock) {
  static const std::vector<migrator::MigrationCatalogEntry> catalog = focus_catalog();
  if (auto ran = co_await migrator::run_migrations(pool, std::string(kFocusScope), catalog, clock); !ran) {
    co_return std::unexpected(focus_db_error_from_migrator(ran.error()));
  }
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(from_db(std::move(conn.error())));
  const std::string now = format_utc_millis(wall_millis(clock));
  auto done = co_await conn->run([now](sdb::Connection& c) -> sdb::Result<void> {
    SORVANE_TRY(ensure_column(c, "app_usages", "reject_reason", "TEXT"));
    SORVANE_TRY(reclassify_retention(c));
    SORVANE_TRY(resubmit_time_range_once(c));
    SORVANE_TRY(trim_icons_once(c));
    SORVANE_TRY(pause_interrupted_restore(c, now));
    return create_reward_outbox(c);
  });
  if (!done) co_return std::unexpected(from_db(std::move(done.error())));
  co_return Done{};
}

sdb::PoolOptions focus_pool_options(std::string path, std::shared_ptr<async::Clock> clock) {
  return sdb::PoolOptions{
      .open = {.path = std::move(path), .foreign_keys = true, .busy_timeout = std::chrono::seconds(5)},
      .max_connections = 4,
      .clock = std::move(clock)};
}

awaitable<std::expected<sdb::Pool, FocusDbError>> open_focus_db(async::BlockingPool blocking, std::string path,
                                                                 std::shared_ptr<async::Clock> clock) {
  const std::filesystem::path file(path);
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) co_return std::unexpected(FocusDbError::io("create db parent dir: " + ec.message()));
  }
  sdb::Pool pool(std::move(blocking), focus_pool_options(std::move(path), clock));
  {
    // The first connection creates a missing file with the connection defaults.
    auto first = co_await pool.acquire();
    if (!first) co_return std::unexpected(from_db(std::move(first.error())));
  }
  if (auto migrated = co_await migrate_focus_schema(pool, clock); !migrated) {
    co_await pool.close(std::chrono::seconds(5));
    co_return std::unexpected(std::move(migrated.error()));
  }
  co_return pool;
}

sdb::Result<std::vector<std::string>> collect_title_clear_ids(sdb::Connection& conn, std::string_view bundle_id,
                                                              std::string_view started_before,
                                                              std::string_view after_id, std::int64_t limit) {
  auto rows = SORVANE_TRY(conn.query_all<std::string>(
      "SELECT id FROM app_usages WHERE bundle_id = ?1 AND started_at <= ?2 AND id > ?3 ORDER BY id LIMIT ?4",
      bundle_id, started_before, after_id, limit));
  return rows;
}

}  // namespace sorvane::focus::db
