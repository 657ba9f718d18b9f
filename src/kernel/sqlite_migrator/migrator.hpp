#pragma once

// Brings one scope of a database (one migration catalog) up to date and
// keeps the ledger "schema_migrations" of what was applied. A recorded
// version never runs again; an edited script only logs a warning.
//
//   auto done = co_await migrator::run_migrations(pool, "calendar", kCalendarMigrations);
//   if (!done) log(done.error().display());
//
// Runners on the same file (other connections, other processes) serialise
// on "BEGIN IMMEDIATE"; each entry is applied once, in the same transaction
// as its ledger row.

#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "kernel/db/pool.hpp"
#include "kernel/sqlite_migrator/catalog.hpp"

namespace sorvane::async {
class Clock;
}

namespace sorvane::migrator {

// The ledger, exactly as it has always been created.
inline constexpr std::string_view kLedgerTableSql =
    "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
    "            scope TEXT NOT NULL,\n"
    "            version INTEGER NOT NULL,\n"
    "            checksum TEXT NOT NULL,\n"
    "            applied_at TEXT NOT NULL,\n"
    "            PRIMARY KEY (scope, version)\n"
    "        )";

// Applies every entry of `catalog` that `scope` has not recorded yet. The
// scope is stored as given (not trimmed). `clock` stamps the ledger rows;
// null means the system clock. The catalog must outlive the run.
boost::asio::awaitable<std::expected<void, MigrationError>> run_migrations(
    db::Pool pool, std::string scope, std::span<const MigrationCatalogEntry> catalog,
    std::shared_ptr<async::Clock> clock = nullptr);

// --- building blocks, inside a job on the connection (and a transaction
// the caller opened) ---

// Runs the entry's statements in order, skipping comment-only ones; stops at
// the first failure.
db::Result<void> apply_migration_sql(db::Connection& conn, const MigrationCatalogEntry& entry);

// Inserts the entry's ledger row for `scope`.
db::Result<void> record_applied_migration(db::Connection& conn, std::string_view scope,
                                          const MigrationCatalogEntry& entry, std::string_view applied_at);

// "2024-05-01T08:09:10.123Z": UTC, milliseconds truncated.
std::string format_applied_at(std::chrono::system_clock::time_point t);
// The clock's current wall time in that form.
std::string migration_applied_at(const async::Clock& clock);

}  // namespace sorvane::migrator
