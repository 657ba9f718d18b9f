#include "feature/focus/db/screenshot_index.hpp"

#include <algorithm>
#include <unordered_set>

namespace sorvane::focus::db {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

awaitable<std::expected<void, FocusDbError>> upsert_screenshot_index_entry(const sdb::Pool& pool,
                                                                          const ScreenshotIndexEntry& entry) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError(std::move(conn.error())));
  auto done = co_await conn->run([&entry](sdb::Connection& c) {
    return c.exec(
        "INSERT INTO focus_screenshot_index (taken_at_ms, bundle_id, device_id) VALUES (?1, ?2, ?3) ON "
        "CONFLICT(taken_at_ms) DO UPDATE SET bundle_id = excluded.bundle_id, device_id = excluded.device_id",
        entry.taken_at_ms, entry.bundle_id, entry.device_id);
  });
  if (!done) co_return std::unexpected(FocusDbError(std::move(done.error())));
  co_return std::expected<void, FocusDbError>{};
}

awaitable<std::expected<std::vector<ScreenshotIndexEntry>, FocusDbError>> load_screenshot_index_entries(
    const sdb::Pool& pool, std::vector<std::int64_t> instants) {
  std::erase_if(instants, [](std::int64_t t) { return t < 0; });
  if (instants.empty()) co_return std::vector<ScreenshotIndexEntry>{};
  const std::unordered_set<std::int64_t> asked(instants.begin(), instants.end());
  const auto [lo, hi] = std::minmax_element(instants.begin(), instants.end());
  const std::int64_t first = *lo, last = *hi;
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError(std::move(conn.error())));
  auto rows = co_await conn->run([first, last](sdb::Connection& c) {
    return c.query_all<std::int64_t, std::string, std::string>(
        "SELECT taken_at_ms, bundle_id, device_id FROM focus_screenshot_index WHERE taken_at_ms >= ?1 AND "
        "taken_at_ms <= ?2 ORDER BY taken_at_ms",
        first, last);
  });
  if (!rows) co_return std::unexpected(FocusDbError(std::move(rows.error())));
  std::vector<ScreenshotIndexEntry> out;
  for (auto& [at, bundle, device] : *rows) {
    if (asked.contains(at)) out.push_back({at, std::move(bundle), std::move(device)});
  }
  co_return out;
}

}  // namespace sorvane::focus::db
