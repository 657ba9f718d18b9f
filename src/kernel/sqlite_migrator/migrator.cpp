#include "kernel/sqlite_migrator/migrator.hpp"

#include "kernel/result/try.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/async/clock.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::migrator {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::kernel::sqlite_migrator";

constexpr std::string_view kCountScope = "SELECT COUNT(*) FROM schema_migrations WHERE scope = ?1";
constexpr std::string_view kListApplied =
    "SELECT version, checksum FROM schema_migrations WHERE scope = ?1 ORDER BY version";
constexpr std::string_view kIsApplied = "SELECT 1 FROM schema_migrations WHERE scope = ?1 AND version = ?2";
constexpr std::string_view kRecord =
    "INSERT INTO schema_migrations (scope, version, checksum, applied_at) VALUES (?1, ?2, ?3, ?4)";

using Applied = std::vector<std::tuple<std::int64_t, std::string>>;
using Outcome = std::expected<void, MigrationError>;

// A database whose early schema predates the ledger (or a new one) gets
// ledger rows for its pre-ledger scripts: they are idempotent, so running
// them again is harmless. Runs inside the caller's immediate transaction, so
// the count cannot change underneath.
db::Result<void> bootstrap_ledger(db::Connection& conn, const std::string& scope,
                                  std::span<const MigrationCatalogEntry> catalog, const async::Clock& clock) {
  const std::optional<std::int64_t> count = SORVANE_TRY(conn.query_one<std::int64_t>(kCountScope, scope));
  if (count.value_or(0) > 0) return {};
  const std::string applied_at = migration_applied_at(clock);
  for (const MigrationCatalogEntry& entry : catalog) {
    if (!entry.pre_ledger) continue;
    if (auto done = apply_migration_sql(conn, entry); !done) return done;
    if (auto done = record_applied_migration(conn, scope, entry, applied_at); !done) return done;
  }
  return {};
}

// The re-check under the write lock is what keeps two runners from both
// applying an entry the list read earlier showed as missing.
db::Result<void> apply_entry(db::Connection& conn, const std::string& scope, const MigrationCatalogEntry& entry,
                             const async::Clock& clock) {
  const std::optional<std::int64_t> applied = SORVANE_TRY(conn.query_one<std::int64_t>(kIsApplied, scope, entry.version));
  if (applied.has_value()) return {};
  if (auto done = apply_migration_sql(conn, entry); !done) return done;
  return record_applied_migration(conn, scope, entry, migration_applied_at(clock));
}

const std::string* stored_checksum(const Applied& applied, std::int64_t version) {
  for (const auto& [v, checksum] : applied) {
    if (v == version) return &checksum;
  }
  return nullptr;
}

}  // namespace

db::Result<void> apply_migration_sql(db::Connection& conn, const MigrationCatalogEntry& entry) {
  for (const std::string& statement : split_sql_statements(entry.sql)) {
    if (normalize_sql_statement(statement).empty()) continue;
    if (auto done = conn.execute(statement); !done) return done;
  }
  return {};
}

db::Result<void> record_applied_migration(db::Connection& conn, std::string_view scope,
                                          const MigrationCatalogEntry& entry, std::string_view applied_at) {
  SORVANE_TRY(conn.exec(kRecord, scope, entry.version, migration_checksum(entry.sql), applied_at));
  return {};
}

std::string format_applied_at(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return out;
}

std::string migration_applied_at(const async::Clock& clock) { return format_applied_at(clock.wall_now()); }

boost::asio::awaitable<Outcome> run_migrations(db::Pool pool, std::string scope,
                                               std::span<const MigrationCatalogEntry> catalog,
                                               std::shared_ptr<async::Clock> clock) {
  if (is_blank(scope)) co_return std::unexpected(InvalidMigration{"migration scope is empty"});
  if (auto valid = validate_migration_catalog(catalog); !valid) {
    co_return std::unexpected(InvalidMigration{std::move(valid.error())});
  }
  if (!clock) clock = std::make_shared<async::SystemClock>();
  const async::Clock& time = *clock;

  // Closures capture by reference only: see pool.hpp.
  {
    auto conn = SORVANE_CO_TRY(co_await pool.acquire());
    SORVANE_CO_TRY(co_await conn.run([](db::Connection& c) { return c.exec(kLedgerTableSql); }));
  }

  SORVANE_CO_TRY(co_await pool.write(
      [&scope, &catalog, &time](db::Connection& c) { return bootstrap_ledger(c, scope, catalog, time); }));

  Applied applied;
  {
    auto conn = SORVANE_CO_TRY(co_await pool.acquire());
    applied = SORVANE_CO_TRY(co_await conn.run(
        [&scope](db::Connection& c) { return c.query_all<std::int64_t, std::string>(kListApplied, scope); }));
  }

  for (const MigrationCatalogEntry& entry : catalog) {
    if (const std::string* stored = stored_checksum(applied, entry.version)) {
      if (*stored != migration_checksum(entry.sql)) {
        SLOG_WARN(kTarget, "schema_migrations checksum differs from embedded SQL; not re-running",
                  {"scope", scope}, {"version", entry.version}, {"name", entry.name});
      }
      continue;
    }
    SORVANE_CO_TRY(co_await pool.write(
        [&scope, &entry, &time](db::Connection& c) { return apply_entry(c, scope, entry, time); }));
  }
  co_return Outcome{};
}

}  // namespace sorvane::migrator
