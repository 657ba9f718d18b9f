#include "feature/focus/db/meta.hpp"

namespace sorvane::focus::db {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

awaitable<std::expected<std::optional<std::string>, FocusDbError>> read_focus_meta(const sdb::Pool& pool,
                                                                                 std::string key) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError(std::move(conn.error())));
  auto row = co_await conn->run([key = std::move(key)](sdb::Connection& c) {
    return c.query_one<std::string>("SELECT value FROM meta WHERE key = ?1", key);
  });
  if (!row) co_return std::unexpected(FocusDbError(std::move(row.error())));
  co_return *row;
}

awaitable<std::expected<void, FocusDbError>> upsert_focus_meta(const sdb::Pool& pool, std::string key,
                                                              std::string value) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError(std::move(conn.error())));
  auto done = co_await conn->run([key = std::move(key), value = std::move(value)](sdb::Connection& c) {
    return c.exec(
        "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key,
        value);
  });
  if (!done) co_return std::unexpected(FocusDbError(std::move(done.error())));
  co_return std::expected<void, FocusDbError>{};
}

}  // namespace sorvane::focus::db
