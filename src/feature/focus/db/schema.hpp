#pragma once

// The account database's focus schema: the catalog of the scope "focus",
// the fixed sequence that brings any existing file up to it, and the open
// of "data.db" with the pool settings every focus store relies on.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/db/catalog.hpp"
#include "feature/focus/model/focus_db_error.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/sqlite_migrator/catalog.hpp"

namespace sorvane::async {
class Clock;
}

namespace sorvane::focus::db {

namespace sdb = sorvane::db;

inline constexpr std::string_view kResubmitKey = "focus_time_range_rejection_resubmit_v1";
inline constexpr std::string_view kIconTrimKey = "icon_padding_trim_v1";

// Version 1, then every later version, in order.
std::vector<migrator::MigrationCatalogEntry> focus_catalog();

// Adds the column when the table lacks it. Names and declaration are fixed
// texts of the program, never outside input.
sdb::Result<void> ensure_column(sdb::Connection& conn, std::string_view table, std::string_view column,
                                std::string_view declaration);

// The catalog, the missing column, the retention reclassification, the
// one-time resubmission and icon trim, the pause of an interrupted restore
// job and the reward outbox, in that order; stops at the first failure.
// `clock` (null: the system clock) stamps the ledger and the paused job.
boost::asio::awaitable<std::expected<void, ::sorvane::focus::FocusDbError>> migrate_focus_schema(
    const sdb::Pool& pool, std::shared_ptr<async::Clock> clock = nullptr);

// The account database's connection settings: foreign keys on, WAL, FULL,
// 5 s busy time-out, at most 4 connections.
sdb::PoolOptions focus_pool_options(std::string path, std::shared_ptr<async::Clock> clock = nullptr);

// Creates the parent folder, opens the pool and migrates; closes the pool
// again when the migration fails.
boost::asio::awaitable<std::expected<sdb::Pool, ::sorvane::focus::FocusDbError>> open_focus_db(
    async::BlockingPool blocking, std::string path, std::shared_ptr<async::Clock> clock = nullptr);

// One page of the window-title clearing's ids: the application's rows that
// started by `started_before`, with ids after `after_id`, in id order.
sdb::Result<std::vector<std::string>> collect_title_clear_ids(sdb::Connection& conn, std::string_view bundle_id,
                                                              std::string_view started_before,
                                                              std::string_view after_id, std::int64_t limit);

}  // namespace sorvane::focus::db
