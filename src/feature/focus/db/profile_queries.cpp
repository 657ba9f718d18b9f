#include "feature/focus/db/profile_queries.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "feature/focus/model/time_texts.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::focus::db {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

namespace {

std::string now_text(const std::shared_ptr<async::Clock>& clock) {
  const auto t = clock ? clock->wall_now() : std::chrono::system_clock::now();
  return format_utc_millis(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

template <class F>
awaitable<std::expected<std::int64_t, FocusDbError>> one_statement(const sdb::Pool& pool, F f) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError(std::move(conn.error())));
  auto done = co_await conn->run(std::move(f));
  if (!done) co_return std::unexpected(FocusDbError(std::move(done.error())));
  co_return *done;
}

}  // namespace

awaitable<std::expected<std::int64_t, FocusDbError>> upsert_app_local_profile(
    const sdb::Pool& pool, std::string bundle_id, std::optional<std::string> exe_path,
    std::optional<std::string> display_name, std::optional<std::string> icon_data_url,
    std::shared_ptr<async::Clock> clock) {
  const std::string now = now_text(clock);
  co_return co_await one_statement(pool, [&](sdb::Connection& c) {
    return c.exec(
        "INSERT INTO app_local_profile (bundle_id, exe_path, display_name, icon_data_url, updated_at) VALUES (?1, ?2, "
        "?3, ?4, ?5) ON CONFLICT(bundle_id) DO UPDATE SET exe_path      = COALESCE(excluded.exe_path, "
        "app_local_profile.exe_path), display_name  = COALESCE(excluded.display_name, app_local_profile.display_name), "
        "icon_data_url = COALESCE(excluded.icon_data_url, app_local_profile.icon_data_url), updated_at    = "
        "excluded.updated_at",
        bundle_id, exe_path, display_name, icon_data_url, now);
  });
}

awaitable<std::expected<std::int64_t, FocusDbError>> set_profile_icon_data_url(const sdb::Pool& pool,
                                                                              std::string bundle_id,
                                                                              std::string icon_data_url,
                                                                              std::shared_ptr<async::Clock> clock) {
  const std::string now = now_text(clock);
  co_return co_await one_statement(pool, [&](sdb::Connection& c) {
    return c.exec("UPDATE app_local_profile SET icon_data_url = ?2, updated_at = ?3 WHERE bundle_id = ?1", bundle_id,
                  icon_data_url, now);
  });
}

awaitable<std::expected<std::vector<std::string>, FocusDbError>> persist_catalog_profiles(
    const sdb::Pool& pool, CatalogPersistence& state, std::string account_key, std::shared_ptr<async::Clock> clock) {
  std::set<std::string> written;
  while (true) {
    std::uint64_t generation = 0;
    std::shared_ptr<const std::vector<CatalogEntry>> entries;
    {
      auto guard = co_await state.mutex.lock();
      auto it = state.written.find(account_key);
      if (it != state.written.end() && it->second == state.generation) break;
      generation = state.generation;
      entries = state.entries;
    }
    if (entries && !entries->empty()) {
      const std::string now = now_text(clock);
      auto done = co_await pool.write([&](sdb::Connection& c) -> sdb::Result<void> {
        for (const auto& e : *entries) {
          SORVANE_TRY(c.exec(
              "INSERT INTO app_local_profile (bundle_id, exe_path, display_name, icon_data_url, updated_at) VALUES "
              "(?1, ?2, ?3, NULL, ?4) ON CONFLICT(bundle_id) DO UPDATE SET icon_data_url = CASE WHEN "
              "excluded.exe_path IS NOT NULL AND ( app_local_profile.exe_path IS NULL OR excluded.exe_path != "
              "app_local_profile.exe_path COLLATE NOCASE ) THEN NULL ELSE app_local_profile.icon_data_url END, "
              "exe_path     = COALESCE(excluded.exe_path, app_local_profile.exe_path), display_name = "
              "COALESCE(excluded.display_name, app_local_profile.display_name), updated_at   = excluded.updated_at",
              e.bundle_id, e.exe_path, e.display_name, now));
        }
        return {};
      });
      if (!done) co_return std::unexpected(FocusDbError(std::move(done.error())));
      for (const auto& e : *entries) written.insert(e.bundle_id);
    }
    auto guard = co_await state.mutex.lock();
    if (state.generation == generation) {
      state.written[account_key] = generation;
      break;
    }
  }
  co_return std::vector<std::string>(written.begin(), written.end());
}

}  // namespace sorvane::focus::db
