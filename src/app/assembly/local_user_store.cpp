#include "app/assembly/local_user_store.hpp"

#include <tuple>
#include <utility>

#include "app/assembly/context.hpp"
#include "app/assembly/schema.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/db/transaction.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kUpsertPreferences =
    "INSERT INTO local_user_preferences (singleton,focus_app_whitelist_json,focus_app_limit,afk_threshold_seconds,"
    "time_zone, notify_pomodoro_complete,notify_daily_summary,notify_focus_app_switch, "
    "receive_room_interactions,local_dirty,revision) VALUES(1,?1,?2,?3,?4,?5,?6,?7,?8,?9,1) ON CONFLICT(singleton) DO "
    "UPDATE SET focus_app_whitelist_json=?1,focus_app_limit=?2, afk_threshold_seconds=?3,time_zone=?4,"
    "notify_pomodoro_complete=?5,notify_daily_summary=?6, notify_focus_app_switch=?7,receive_room_interactions=?8,"
    "local_dirty=?9,revision=revision+1";
constexpr std::string_view kStoreServerPreferences =
    "UPDATE local_user_preferences SET focus_app_whitelist_json=?1,focus_app_limit=?2, afk_threshold_seconds=?3,"
    "time_zone=?4,notify_pomodoro_complete=?5,notify_daily_summary=?6, notify_focus_app_switch=?7,"
    "receive_room_interactions=?8,revision=revision+1 WHERE singleton=1 AND local_dirty=0";

std::string whitelist_json(const std::vector<std::string>& ids) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const std::string& id : ids) w.string(id);
  w.end_array();
  return out;
}

std::optional<std::vector<std::string>> whitelist_from_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json::Value& v : parsed->as_array()) {
    if (!v.is_string()) return std::nullopt;
    out.emplace_back(v.as_string());
  }
  return out;
}

using PreferencesRow =
    std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t, std::string, bool, bool, bool, bool>;

template <class Wrap>
asio::awaitable<db::Result<std::invoke_result_t<Wrap&, db::Connection&>>> on_connection(const db::Pool& pool,
                                                                                        Wrap wrap);

asio::awaitable<db::Result<void>> write_preferences(const db::Pool& pool, std::string_view sql,
                                                    const UserPreferences& p, std::optional<bool> dirty) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  const std::string list = whitelist_json(p.focus_app_whitelist);
  co_return co_await conn->run([&](db::Connection& c) -> db::Result<void> {
    auto stmt = SORVANE_TRY(c.prepare(sql));
    stmt.bind_all(list, p.focus_app_limit, p.afk_threshold_seconds, p.time_zone, p.notify_pomodoro_complete,
                  p.notify_daily_summary, p.notify_focus_app_switch, p.receive_room_interactions);
    if (dirty) stmt.bind(9, static_cast<std::int64_t>(*dirty ? 1 : 0));
    SORVANE_TRY(stmt.exec());
    return {};
  });
}

std::string with_prefix(std::string_view prefix, const std::string& text) { return std::string(prefix) + text; }

}  // namespace

asio::awaitable<std::expected<std::optional<UserPreferences>, LocalRowError>> load_local_user_preferences(
    const db::Pool& pool) {
  using Out = std::expected<std::optional<UserPreferences>, LocalRowError>;
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(LocalRowError{LocalRowError::Kind::database, conn.error().to_string()});
  auto row = co_await conn->run([](db::Connection& c) {
    return c.query_one<std::int64_t, std::string, std::int64_t, std::int64_t, std::string, bool, bool, bool, bool>(
        "SELECT * FROM local_user_preferences WHERE singleton=1");
  });
  if (!row) {
    const auto kind = row.error().kind == db::ErrorKind::type_mismatch ? LocalRowError::Kind::undecodable
                                                                        : LocalRowError::Kind::database;
    co_return std::unexpected(LocalRowError{kind, row.error().to_string()});
  }
  if (!*row) co_return Out(std::optional<UserPreferences>());
  auto& [singleton, list, limit, afk, zone, pomodoro, summary, app_switch, room] = **row;
  auto whitelist = whitelist_from_json(list);
  if (!whitelist) {
    co_return std::unexpected(LocalRowError{LocalRowError::Kind::undecodable, "focus_app_whitelist_json is not a list"});
  }
  co_return Out(UserPreferences{std::move(*whitelist), static_cast<std::int32_t>(limit),
                                static_cast<std::int32_t>(afk), std::move(zone), pomodoro, summary, app_switch, room});
}

asio::awaitable<db::Result<void>> save_local_user_preferences(const db::Pool& pool, const UserPreferences& preferences,
                                                              bool dirty) {
  return write_preferences(pool, kUpsertPreferences, preferences, dirty);
}

asio::awaitable<db::Result<void>> store_server_user_preferences(const db::Pool& pool,
                                                                const UserPreferences& preferences) {
  return write_preferences(pool, kStoreServerPreferences, preferences, std::nullopt);
}

asio::awaitable<db::Result<AppSettingsMap>> load_local_app_settings(const db::Pool& pool) {
  co_return co_await pool.run([](db::Connection& c) -> db::Result<AppSettingsMap> {
    auto rows = SORVANE_TRY((c.query_all<std::string, bool, bool, std::optional<std::string>>(
        "SELECT bundle_id,allow_screenshot,is_blacklisted,theme_color FROM local_app_settings")));
    AppSettingsMap out;
    for (auto& [bundle, screenshot, blacklisted, colour] : rows) {
      out[std::move(bundle)] = {screenshot, blacklisted, std::move(colour)};
    }
    return out;
  });
}

asio::awaitable<db::Result<std::vector<BlacklistInterval>>> load_hidden_intervals(const db::Pool& pool) {
  co_return co_await pool.run([](db::Connection& c) -> db::Result<std::vector<BlacklistInterval>> {
    auto rows = SORVANE_TRY((c.query_all<std::string, std::int64_t, std::optional<std::int64_t>>(
        "SELECT bundle_id,hidden_from_ms,hidden_until_ms FROM app_blacklist_intervals ORDER BY "
        "bundle_id,hidden_from_ms")));
    std::vector<BlacklistInterval> out;
    for (auto& [bundle, from, until] : rows) out.push_back({std::move(bundle), from, until});
    return out;
  });
}

asio::awaitable<db::Result<void>> store_server_app_settings(const db::Pool& pool, const AppSettingsMap& settings) {
  co_return co_await pool.write([&settings](db::Connection& c) -> db::Result<void> {
    SORVANE_TRY(c.exec("DELETE FROM local_app_settings WHERE local_dirty=0"));
    for (const auto& [bundle, s] : settings) {
      SORVANE_TRY(c.exec("INSERT INTO local_app_settings (bundle_id,allow_screenshot,is_blacklisted,theme_color,"
                         "local_dirty,revision) VALUES(?1,?2,?3,?4,0,1) ON CONFLICT(bundle_id) DO NOTHING",
                         bundle, s.allow_screenshot, s.is_blacklisted, s.theme_color));
    }
    return {};
  });
}

asio::awaitable<std::expected<void, std::string>> assemble_local_user_store(const db::Pool& pool,
                                                                            AccountPreferencesCache& cache,
                                                                            const session::SessionCommitGate& gate) {
  constexpr std::string_view kInit = "初始化本地偏好表失败: ";
  if (auto done = co_await run_statements(pool, local_user_store_statements()); !done) {
    co_return std::unexpected(with_prefix(kInit, done.error().to_string()));
  }
  // First use: the defaults, never to be pushed as the user's change. A row
  // that is there, readable or not, is left as it is.
  auto first = co_await load_local_user_preferences(pool);
  if (!first && first.error().kind == LocalRowError::Kind::database) {
    co_return std::unexpected(with_prefix(kInit, first.error().text));
  }
  if (first && !*first) {
    if (auto saved = co_await save_local_user_preferences(pool, default_user_preferences(), false); !saved) {
      co_return std::unexpected(with_prefix(kInit, saved.error().to_string()));
    }
  }

  UserPreferences preferences = default_user_preferences();
  auto read = co_await load_local_user_preferences(pool);
  if (!read) {
    if (read.error().kind == LocalRowError::Kind::database) {
      co_return std::unexpected(with_prefix("读取本地偏好失败: ", read.error().text));
    }
    SLOG_WARN(kLogTarget, "local row cannot be decoded; defaults for this sign-in",
              {"table", "local_user_preferences"}, {"error", read.error().text});
  } else if (*read) {
    preferences = std::move(**read);
  }
  auto settings = co_await load_local_app_settings(pool);
  if (!settings) co_return std::unexpected(with_prefix("读取本地应用设置失败: ", settings.error().to_string()));
  auto intervals = co_await load_hidden_intervals(pool);
  if (!intervals) co_return std::unexpected(with_prefix("读取本地隐藏区间失败: ", intervals.error().to_string()));
  if (!co_await cache.publish_local(std::move(preferences), std::move(*settings), std::move(*intervals), gate)) {
    co_return std::unexpected(std::string("认证 session 已切换，本地偏好未装配"));
  }

  auto groups = co_await pool.run([](db::Connection& c) {
    return c.query_one<std::optional<std::string>, std::int64_t, std::int64_t>(
        "SELECT groups_json, local_dirty, revision FROM local_app_identity_groups WHERE singleton=1");
  });
  if (!groups) co_return std::unexpected(groups.error().to_string());
  std::optional<std::string> stored;
  if (*groups) stored = std::get<0>(**groups);
  auto installed = co_await cache.install_app_identity_groups(stored, gate);
  if (!installed) {
    SLOG_WARN(kLogTarget, "local row cannot be decoded; defaults for this sign-in",
              {"table", "local_app_identity_groups"}, {"error", installed.error()});
    installed = co_await cache.install_app_identity_groups(std::nullopt, gate);
  }
  if (!installed || !*installed) co_return std::unexpected(std::string("session changed"));
  co_return std::expected<void, std::string>{};
}

}  // namespace sorvane::assembly
