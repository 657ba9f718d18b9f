#include "feature/focus/db/visibility/hidden_intervals.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "kernel/db/connection.hpp"
#include "kernel/db/transaction.hpp"

namespace sorvane::focus::db {

using sorvane::db::Connection;
using sorvane::db::Result;

namespace {

constexpr std::string_view kMirrorKey = "SELECT 1 FROM meta WHERE key = 'app_blacklist_intervals_initialized_v1'";
constexpr std::string_view kMirrorRows =
    "SELECT bundle_id, hidden_from_ms, hidden_until_ms FROM app_blacklist_intervals ORDER BY bundle_id, hidden_from_ms";

Result<std::optional<std::vector<BlacklistInterval>>> read_mirror(Connection& c) {
  auto key = SORVANE_TRY(c.query_one<std::int64_t>(kMirrorKey));
  if (!key) return std::optional<std::vector<BlacklistInterval>>();
  auto rows = SORVANE_TRY((c.query_all<std::string, std::int64_t, std::optional<std::int64_t>>(kMirrorRows)));
  std::vector<BlacklistInterval> out;
  out.reserve(rows.size());
  for (auto& [bundle, from, until] : rows) out.push_back({std::move(bundle), from, until});
  // The query's order is the database's collation; keep byte order.
  sort_hidden_intervals(out);
  return std::optional(std::move(out));
}

}  // namespace

void sort_hidden_intervals(std::vector<BlacklistInterval>& intervals) {
  std::ranges::stable_sort(intervals, [](const BlacklistInterval& a, const BlacklistInterval& b) {
    return std::tie(a.bundle_id, a.hidden_from_ms) < std::tie(b.bundle_id, b.hidden_from_ms);
  });
}

boost::asio::awaitable<Result<std::optional<std::vector<BlacklistInterval>>>> load_hidden_interval_mirror(
    const sorvane::db::Pool& pool) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  co_return co_await conn->run([](Connection& c) { return read_mirror(c); });
}

boost::asio::awaitable<Result<bool>> replace_hidden_intervals(const sorvane::db::Pool& pool,
                                                            std::vector<BlacklistInterval> intervals) {
  sort_hidden_intervals(intervals);
  co_return co_await pool.write([&intervals](Connection& c) -> Result<bool> {
    auto mirror = SORVANE_TRY(read_mirror(c));
    if (mirror && *mirror == intervals) return false;
    SORVANE_TRY(c.exec("DELETE FROM app_blacklist_intervals"));
    for (const BlacklistInterval& i : intervals) {
      SORVANE_TRY(c.exec("INSERT INTO app_blacklist_intervals (bundle_id, hidden_from_ms, hidden_until_ms) VALUES (?1, ?2, ?3)",
                         i.bundle_id, i.hidden_from_ms, i.hidden_until_ms));
    }
    SORVANE_TRY(c.exec("INSERT OR REPLACE INTO meta (key, value) VALUES ('app_blacklist_intervals_initialized_v1', '1')"));
    return true;
  });
}

}  // namespace sorvane::focus::db
