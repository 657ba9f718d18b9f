#include "feature/focus/merges/merge_store.hpp"

#include "feature/records/db/day_rollup.hpp"
#include "kernel/result/try.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus::merges {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

namespace {

awaitable<MergeResult<std::vector<BundlePair>>> pairs(const sdb::Pool& pool, std::string_view sql) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError(std::move(conn.error())));
  auto rows = co_await conn->run([sql](sdb::Connection& c) { return c.query_all<std::string, std::string>(sql); });
  if (!rows) co_return std::unexpected(FocusDbError(std::move(rows.error())));
  std::vector<BundlePair> out;
  out.reserve(rows->size());
  for (auto& [a, b] : *rows) out.emplace_back(std::move(a), std::move(b));
  co_return out;
}

}  // namespace

awaitable<MergeResult<std::vector<BundlePair>>> list_active_app_merges(const sdb::Pool& pool) {
  return pairs(pool,
               "SELECT source_bundle_id, target_bundle_id FROM app_identity_merges WHERE target_bundle_id IS NOT NULL "
               "ORDER BY source_bundle_id");
}

awaitable<MergeResult<std::vector<BundlePair>>> list_v1_placeholders(const sdb::Pool& pool) {
  return pairs(pool,
               "SELECT m.bundle_id AS bundle_id, m.display_name AS display_name FROM app_meta m WHERE m.bundle_id LIKE "
               "'migrated|%' AND NOT EXISTS (SELECT 1 FROM app_identity_merges g WHERE g.source_bundle_id = "
               "m.bundle_id) ORDER BY m.bundle_id");
}

awaitable<MergeResult<std::vector<BundlePair>>> list_named_real_apps(const sdb::Pool& pool) {
  return pairs(pool,
               "SELECT bundle_id, display_name FROM app_meta WHERE bundle_id NOT LIKE 'migrated|%' UNION SELECT "
               "bundle_id, display_name FROM app_local_profile WHERE display_name IS NOT NULL AND bundle_id NOT LIKE "
               "'migrated|%'");
}

awaitable<MergeResult<std::set<std::string>>> bundles_with_day_devices(const sdb::Pool& pool,
                                                                      std::shared_ptr<async::Clock> clock) {
  co_await records::refresh_day_rollups(pool, std::move(clock));
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError(std::move(conn.error())));
  auto rows = co_await conn->run(
      [](sdb::Connection& c) { return c.query_all<std::string>("SELECT DISTINCT bundle_id FROM app_usage_day_devices"); });
  if (!rows) co_return std::unexpected(FocusDbError(std::move(rows.error())));
  co_return std::set<std::string>(std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
}

awaitable<MergeResult<std::string>> target_display_name(const sdb::Pool& pool, std::string target) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError(std::move(conn.error())));
  auto row = co_await conn->run([&](sdb::Connection& c) {
    return c.query_one<std::optional<std::string>>(
        "SELECT display_name FROM app_meta WHERE bundle_id = ?1 UNION ALL SELECT display_name FROM app_local_profile "
        "WHERE bundle_id = ?1 LIMIT 1",
        target);
  });
  if (!row) co_return std::unexpected(FocusDbError(std::move(row.error())));
  if (*row && **row) {
    const std::string_view name = text::trim_unicode_end(text::trim_unicode_start(***row));
    if (!name.empty()) co_return std::string(name);
  }
  co_return target;
}

awaitable<MergeResult<void>> undo_app_merge(const sdb::Pool& pool, std::string source, std::string target,
                                            std::string now) {
  // A row that moved on to another application since the merge stays there.
  auto done = co_await pool.write([&](sdb::Connection& c) -> sdb::Result<void> {
    SORVANE_TRY(c.exec("UPDATE app_usages SET bundle_id = ?1 WHERE bundle_id = ?2 AND client_event_id IN ( SELECT "
                       "row_key FROM app_identity_merge_rows WHERE row_kind = 'usage' AND source_bundle_id = ?1)",
                       source, target));
    SORVANE_TRY(c.exec("UPDATE focus_screenshot_index SET bundle_id = ?1 WHERE bundle_id = ?2 AND taken_at_ms IN ( "
                       "SELECT CAST(row_key AS INTEGER) FROM app_identity_merge_rows WHERE row_kind = 'screenshot' AND "
                       "source_bundle_id = ?1)",
                       source, target));
    SORVANE_TRY(c.exec("DELETE FROM app_identity_merge_rows WHERE source_bundle_id = ?1", source));
    SORVANE_TRY(c.exec("UPDATE app_identity_merges SET target_bundle_id = NULL, updated_at = ?2 WHERE "
                       "source_bundle_id = ?1",
                       source, now));
    return {};
  });
  if (!done) co_return std::unexpected(FocusDbError(std::move(done.error())));
  co_return MergeResult<void>{};
}

awaitable<MergeResult<void>> record_auto_fold(const sdb::Pool& pool, std::string source, std::string now) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError(std::move(conn.error())));
  auto done = co_await conn->run([&](sdb::Connection& c) {
    return c.exec("INSERT INTO app_identity_merges (source_bundle_id, target_bundle_id, origin, updated_at) VALUES "
                  "(?1, NULL, 'auto', ?2) ON CONFLICT(source_bundle_id) DO NOTHING",
                  source, now);
  });
  if (!done) co_return std::unexpected(FocusDbError(std::move(done.error())));
  co_return MergeResult<void>{};
}

}  // namespace sorvane::focus::merges
