#pragma once
// The account database "data.db": opening it with its pool settings and the
// focus schema, and its recovery when the file is damaged. A damaged file is
// moved aside under a time-stamped name (never deleted: only old copies
// beyond the kept ones are), and the account goes on with a new, migrated
// file.
//
//   auto opened = co_await open_local_db_with_recovery(path, env);
//   if (!opened) co_return "打开 per-user LocalDb 失败: " + opened.error().display();
//   if (opened->recovery) start the notice;

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "kernel/async/blocking.hpp"
#include "kernel/db/error.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::async {
class Clock;
}
namespace sorvane::db {
class Connection;
}

namespace sorvane::focus::db {

inline constexpr std::string_view kLocalDbTarget = "sorvane_client_lib::feature::focus::db";

// The focus database layer's error.
struct FocusDbError {
  struct Io {
    std::string message;
  };
  std::variant<sorvane::db::Error, Io> value;

  // "focus db: sqlite: <message>" or "focus db: io: <message>".
  std::string display() const;
  const sorvane::db::Error* database() const { return std::get_if<sorvane::db::Error>(&value); }
};

enum class DbDamageKind : std::uint8_t { Corrupt, NotADatabase };
// "sqlite_corrupt", "sqlite_notadb".
std::string_view damage_text(DbDamageKind kind);

struct DbRecoveryReport {
  std::filesystem::path backup_path;
  DbDamageKind kind = DbDamageKind::Corrupt;
};

struct OpenedLocalDb {
  sorvane::db::Pool pool;
  std::optional<DbRecoveryReport> recovery;  // present when the file was recreated
};

// What opening takes from outside; the renames are injectable so that a
// file held by another process can be stood in for.
struct LocalDbEnv {
  async::BlockingPool blocking;
  std::shared_ptr<async::Clock> clock;
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

// The pool (created with its folder), migrated; closed again on failure.
boost::asio::awaitable<std::expected<sorvane::db::Pool, FocusDbError>> open_local_db(const std::filesystem::path& path,
                                                                                   const LocalDbEnv& env);

boost::asio::awaitable<std::expected<OpenedLocalDb, FocusDbError>> open_local_db_with_recovery(
    const std::filesystem::path& path, const LocalDbEnv& env);

// Brings the focus tables of a pool up to date.
boost::asio::awaitable<std::expected<void, FocusDbError>> migrate_focus_schema(const sorvane::db::Pool& pool,
                                                                             std::shared_ptr<async::Clock> clock);

// Adds the column when the table lacks it (inside a job on the connection).
// The names and the declaration are the program's own constants, never
// outside input; the names go into the statement quoted.
sorvane::db::Result<void> add_column_if_missing(sorvane::db::Connection& c, std::string_view table,
                                                std::string_view column, std::string_view declaration);

// Only SQLite's own corrupt (11) and not-a-database (26) codes are damage.
std::optional<DbDamageKind> classify_db_damage(const FocusDbError& error);

// Moves the file and its companions aside under `path` + ".corrupt-" +
// `stamp` (then "-2", "-3", ... while taken); undoes its own renames when
// one fails.
std::expected<std::filesystem::path, std::error_code> move_damaged_db_aside(const std::filesystem::path& path,
                                                                           std::string_view stamp,
                                                                           const LocalDbEnv& env);

// Keeps the first damaged copy and the newest keep - 1 (keep 0 counts as 1).
void prune_damaged_db_backups(const std::filesystem::path& path, std::size_t keep);

}  // namespace sorvane::focus::db
