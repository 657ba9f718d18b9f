#include "feature/focus/db/local_db.hpp"

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "feature/focus/db/catalog.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/sqlite_migrator/migrator.hpp"

namespace sorvane::focus::db {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using sorvane::db::Connection;
using sorvane::db::Pool;

namespace {

constexpr std::string_view kRecoveryEvent = "storage.local_db.recovery";
constexpr std::string_view kCompanions[] = {"-wal", "-shm", "-journal"};
constexpr int kMoveAttempts = 10;
constexpr std::size_t kKeptBackups = 3;
constexpr auto kCloseLimit = 5000ms;

FocusDbError io_error(std::string message) { return FocusDbError{FocusDbError::Io{std::move(message)}}; }

stdfs::path with_suffix(const stdfs::path& p, std::string_view suffix) {
  stdfs::path out = p;
  out += std::string(suffix);
  return out;
}

bool present(const stdfs::path& p) {
  std::error_code ec;
  (void)stdfs::symlink_status(p, ec);
  return !ec;
}

std::error_code plain_rename(const stdfs::path& from, const stdfs::path& to) {
  std::error_code ec;
  stdfs::rename(from, to, ec);
  return ec;
}

std::string stamp_of(const async::Clock& clock) {
  return date::format("%Y%m%dT%H%M%SZ", std::chrono::floor<std::chrono::seconds>(clock.wall_now()));
}

}  // namespace

sorvane::db::Result<void> add_column_if_missing(Connection& c, std::string_view table, std::string_view column,
                                                std::string_view declaration) {
  auto found =
      SORVANE_TRY(c.query_one<std::int64_t>("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", table, column));
  if (found) return {};
  std::string sql = "ALTER TABLE \"";
  sql += table;
  sql += "\" ADD COLUMN \"";
  sql += column;
  sql += "\" ";
  sql += declaration;
  return c.execute(sql);
}

std::string FocusDbError::display() const {
  if (const auto* e = database()) return "focus db: sqlite: " + e->message;
  return "focus db: io: " + std::get<Io>(value).message;
}

std::string_view damage_text(DbDamageKind kind) {
  return kind == DbDamageKind::Corrupt ? "sqlite_corrupt" : "sqlite_notadb";
}

boost::asio::awaitable<std::expected<void, FocusDbError>> migrate_focus_schema(const Pool& pool,
                                                                             std::shared_ptr<async::Clock> clock) {
  auto migrated = co_await migrator::run_migrations(pool, std::string(kFocusScope), focus_migration_catalog(),
                                                    std::move(clock));
  if (!migrated) {
    if (const auto* e = migrated.error().database()) co_return std::unexpected(FocusDbError{*e});
    co_return std::unexpected(io_error(migrated.error().display()));
  }
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError{std::move(conn.error())});
  auto added = co_await conn->run([](Connection& c) { return add_column_if_missing(c, "app_usages", "reject_reason", "TEXT"); });
  if (!added) co_return std::unexpected(FocusDbError{std::move(added.error())});
  co_return std::expected<void, FocusDbError>{};
}

boost::asio::awaitable<std::expected<Pool, FocusDbError>> open_local_db(const stdfs::path& path,
                                                                       const LocalDbEnv& env) {
  if (path.has_parent_path()) {
    std::error_code ec;
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) co_return std::unexpected(io_error("create db parent dir: " + ec.message()));
  }
  sorvane::db::PoolOptions options;
  options.open.path = path.string();
  options.open.foreign_keys = true;
  options.open.busy_timeout = 5000ms;
  options.open.statement_cache_capacity = 100;
  options.max_connections = 4;
  Pool pool(env.blocking, std::move(options));

  // One connection at once: it creates the file and sets WAL and FULL on it.
  std::optional<FocusDbError> failure;
  if (auto first = co_await pool.acquire(); !first) {
    failure = FocusDbError{std::move(first.error())};
  } else {
    first->release();
    if (auto migrated = co_await migrate_focus_schema(pool, env.clock); !migrated) failure = std::move(migrated.error());
  }
  if (failure) {
    (void)co_await pool.close(kCloseLimit);
    co_return std::unexpected(std::move(*failure));
  }
  co_return pool;
}

std::optional<DbDamageKind> classify_db_damage(const FocusDbError& error) {
  const sorvane::db::Error* e = error.database();
  if (e == nullptr || e->kind != sorvane::db::ErrorKind::sqlite) return std::nullopt;
  switch (e->extended_code & 0xff) {
    case sorvane::db::rc::corrupt:
      return DbDamageKind::Corrupt;
    case sorvane::db::rc::notadb:
      return DbDamageKind::NotADatabase;
    default:
      return std::nullopt;
  }
}

std::expected<stdfs::path, std::error_code> move_damaged_db_aside(const stdfs::path& path, std::string_view stamp,
                                                                 const LocalDbEnv& env) {
  const stdfs::path base = with_suffix(path, std::string(".corrupt-") + std::string(stamp));
  auto taken = [](const stdfs::path& candidate) {
    if (present(candidate)) return true;
    return std::ranges::any_of(kCompanions, [&](std::string_view s) { return present(with_suffix(candidate, s)); });
  };
  stdfs::path target = base;
  for (int n = 2; taken(target); ++n) target = with_suffix(base, "-" + std::to_string(n));

  std::vector<std::pair<stdfs::path, stdfs::path>> plan;
  for (std::string_view s : kCompanions) {
    if (present(with_suffix(path, s))) plan.emplace_back(with_suffix(path, s), with_suffix(target, s));
  }
  plan.emplace_back(path, target);

  const auto& rename = env.rename ? env.rename : plain_rename;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (std::error_code ec = rename(plan[i].first, plan[i].second)) {
      for (std::size_t j = i; j-- > 0;) (void)rename(plan[j].second, plan[j].first);
      return std::unexpected(ec);
    }
  }
  return target;
}

void prune_damaged_db_backups(const stdfs::path& path, std::size_t keep) {
  if (!path.has_parent_path() || !path.has_filename()) return;
  const stdfs::path folder = path.parent_path();
  const std::string prefix = path.filename().string() + ".corrupt-";
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::string> names;
  for (const stdfs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    if (std::ranges::any_of(kCompanions, [&](std::string_view s) { return name.ends_with(s); })) continue;
    names.push_back(name);
  }
  std::ranges::sort(names);
  const std::size_t kept = keep == 0 ? 1 : keep;
  if (names.size() <= kept) return;
  // The first damaged copy stays, with the newest kept - 1.
  for (std::size_t i = 1; i < names.size() - kept + 1; ++i) {
    const stdfs::path victim = folder / names[i];
    for (std::string_view s : kCompanions) {
      std::error_code ignored;
      stdfs::remove(with_suffix(victim, s), ignored);
    }
    std::error_code removed;
    if (!stdfs::remove(victim, removed) || removed) {
      SLOG_DEBUG(kLocalDbTarget, "old damaged-database backup could not be removed",
                 {"error", removed ? removed.message() : std::string("not found")});
    }
  }
}

boost::asio::awaitable<std::expected<OpenedLocalDb, FocusDbError>> open_local_db_with_recovery(
    const stdfs::path& path, const LocalDbEnv& env) {
  auto first = co_await open_local_db(path, env);
  if (first) co_return OpenedLocalDb{std::move(*first), std::nullopt};
  const std::optional<DbDamageKind> damage = classify_db_damage(first.error());
  if (!damage) co_return std::unexpected(std::move(first.error()));

  std::optional<stdfs::path> backup;
  std::error_code last;
  for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
    auto moved = move_damaged_db_aside(path, stamp_of(*env.clock), env);
    if (moved) {
      backup = std::move(*moved);
      break;
    }
    last = moved.error();
    if (attempt < kMoveAttempts) co_await env.clock->sleep(attempt * 100ms);
  }
  if (!backup) {
    SLOG_EVENT(logging::Level::warn, kLocalDbTarget, "damaged local database could not be moved aside", kRecoveryEvent,
               {"outcome", "move_failed"}, {"reason", damage_text(*damage)}, {"error", last.message()});
    co_return std::unexpected(std::move(first.error()));
  }
  prune_damaged_db_backups(path, kKeptBackups);

  auto second = co_await open_local_db(path, env);
  if (!second) co_return std::unexpected(std::move(second.error()));
  // The damaged file is kept as it was; its unsynced rows are not salvaged.
  SLOG_EVENT(logging::Level::warn, kLocalDbTarget, "damaged local database moved aside and recreated", kRecoveryEvent,
             {"outcome", "recreated"}, {"reason", damage_text(*damage)}, {"backup_path", backup->string()});
  co_return OpenedLocalDb{std::move(*second), DbRecoveryReport{std::move(*backup), *damage}};
}

}  // namespace sorvane::focus::db
