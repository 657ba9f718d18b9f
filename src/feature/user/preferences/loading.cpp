#include "feature/user/preferences/loading.hpp"

#include "feature/user/app_groups/storage.hpp"
#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/rows.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::user {

namespace {

using PullResult = std::expected<PullOutcome, PreferencesRefreshError>;

PreferencesRefreshError transport_failure(transport::TransportError e) {
  return {PreferencesRefreshError::Transport{std::move(e)}};
}

std::optional<std::string_view> bearer(const std::optional<std::string>& token) {
  return token ? std::optional<std::string_view>(*token) : std::nullopt;
}

// Pulls that a local write overtook are tried this many times at sign-in.
constexpr int kSignInPullAttempts = 3;

}  // namespace

Awaitable<PullResult> refresh_from_server(PreferencesSession s, std::optional<std::string> access_token) {
  const std::uint64_t before = s.cache->preferences_revision();
  auto reply = co_await transport::unary_call<v1::UserService::GetPreferences>(s.transport, v1::GetPreferencesRequest{},
                                                                               bearer(access_token));
  if (!reply) co_return std::unexpected(transport_failure(std::move(reply.error())));
  if (!reply->preferences) co_return std::unexpected(PreferencesRefreshError{PreferencesRefreshError::EmptyPreferences{}});
  UserPreferences fetched = user_preferences_from_proto(std::move(*reply->preferences));

  auto writer = co_await s.cache->lock_user_preferences_writer();
  auto dirty = co_await on_db(s.pool, [](db::Connection& c) { return rows::read_user_preferences_dirty(c); });
  if (!dirty || *dirty) {
    if (!dirty) SLOG_WARN(kAssemblyLogTarget, "本地偏好脏标记读取失败，保留缓存偏好", {"e", db_error_text(dirty.error())});
    co_return PullOutcome{false, false, true};
  }
  co_return co_await s.cache->cache_pulled_user_preferences(before, std::move(fetched), s.gate);
}

Awaitable<PullResult> refresh_app_settings(PreferencesSession s, std::optional<std::string> access_token,
                                           AppSettingsMap kept) {
  co_return co_await refresh_app_settings(*s.cache, s.transport, s.gate, std::move(access_token), std::move(kept));
}

Awaitable<PullResult> refresh_app_settings(PreferencesCache& cache,
                                           std::shared_ptr<const transport::HttpAuthTransport> transport,
                                           SessionCommitGate gate, std::optional<std::string> access_token,
                                           AppSettingsMap kept) {
  const std::uint64_t before = co_await cache.app_settings_revision();
  auto reply = co_await transport::unary_call<v1::UserService::ListAppSettings>(
      std::move(transport), v1::ListAppSettingsRequest{}, bearer(access_token));
  if (!reply) co_return std::unexpected(transport_failure(std::move(reply.error())));
  auto intervals = collect_hidden_intervals(std::move(reply->blacklist_intervals));
  if (!intervals) co_return std::unexpected(std::move(intervals.error()));
  AppSettingsMap settings;
  settings.reserve(reply->app_settings.size());
  for (v1::AppSetting& message : reply->app_settings) {
    AppSettingEntry entry = app_setting_from_proto(std::move(message));
    settings.insert_or_assign(std::move(entry.bundle_id), entry.setting());
  }
  co_return co_await cache.publish_pulled_app_settings(before, std::move(settings), std::move(*intervals), std::move(kept),
                                                       std::move(gate));
}

Awaitable<std::expected<void, std::string>> publish_local_app_groups(PreferencesSession s) {
  auto row = co_await on_db(s.pool, [](db::Connection& c) { return rows::load_local_app_groups_row(c); });
  if (!row) co_return std::unexpected(db_error_text(row.error()));
  AppIdentityGroups groups = *row ? std::move((*row)->groups) : AppIdentityGroups{};
  if (!s.gate.run_if_current([&] { s.cache->cache_app_groups(std::move(groups)); })) {
    co_return std::unexpected(std::string("session changed"));
  }
  co_return std::expected<void, std::string>{};
}

namespace {

// The row stays as it is; the sign-in goes on with the defaults.
void warn_undecodable(std::string_view table, const db::Error& error) {
  SLOG_WARN(kAssemblyLogTarget, "local row cannot be decoded; defaults for this sign-in", {"table", table},
            {"error", db_error_text(error)});
}

}  // namespace

Awaitable<std::expected<void, std::string>> load_local_preferences_at_sign_in(PreferencesSession s) {
  using Out = std::expected<void, std::string>;
  if (auto installed = co_await on_db(s.pool, [](db::Connection& c) { return rows::install_local_user_tables(c); });
      !installed) {
    co_return Out(std::unexpect, "初始化本地偏好表失败: " + db_error_text(installed.error()));
  }
  auto stored = co_await on_db(s.pool, [](db::Connection& c) { return rows::load_local_user_preferences(c); });
  if (!stored && stored.error().kind == db::ErrorKind::type_mismatch) {
    warn_undecodable("local_user_preferences", stored.error());
    stored = std::optional<UserPreferences>();
  }
  if (!stored) co_return Out(std::unexpect, "读取本地偏好失败: " + db_error_text(stored.error()));
  auto settings = co_await on_db(s.pool, [](db::Connection& c) { return rows::load_local_app_settings(c); });
  if (!settings) co_return Out(std::unexpect, "读取本地应用设置失败: " + db_error_text(settings.error()));
  auto intervals = co_await on_db(s.pool, [](db::Connection& c) { return rows::load_hidden_intervals(c); });
  if (!intervals) co_return Out(std::unexpect, "读取本地隐藏区间失败: " + db_error_text(intervals.error()));
  // The settings map is keyed by lower-cased bundle id, as every writer keys it.
  AppSettingsMap keyed;
  for (auto& [bundle, setting] : *settings) keyed.insert_or_assign(text::ascii_lowercase(bundle), setting);
  if (!co_await s.cache->publish_preferences_cache(stored->value_or(default_user_preferences()), std::move(*intervals),
                                                   std::move(keyed), s.gate)) {
    co_return Out(std::unexpect, "认证 session 已切换，本地偏好未装配");
  }
  auto groups = co_await on_db(s.pool, [](db::Connection& c) { return rows::load_local_app_groups_row(c); });
  if (!groups && groups.error().kind == db::ErrorKind::type_mismatch) {
    warn_undecodable("local_app_identity_groups", groups.error());
    co_return Out();
  }
  co_return co_await publish_local_app_groups(s);
}

namespace {

// The settings pull and its write-back, under hidden_intervals_writer.
struct SettingsUnit {
  bool committed = false;
  bool changed = false;
  bool rewritten = false;
  bool overtaken = false;
};

// Why the unit failed: the fetch itself (the mirror may stand in), or a
// local read or write.
struct UnitFailure {
  bool fetch = false;
  std::string debug;
  std::string text;
};

Awaitable<std::expected<SettingsUnit, UnitFailure>> pull_and_persist_settings(PreferencesSession s,
                                                                              std::optional<std::string> token) {
  using Out = std::expected<SettingsUnit, UnitFailure>;
  auto local = [](std::string text) { return Out(std::unexpect, UnitFailure{false, text, text}); };
  auto kept = co_await on_db(s.pool, [](db::Connection& c) { return rows::dirty_app_settings(c); });
  if (!kept) co_return local(db_error_text(kept.error()));
  auto pulled = co_await refresh_app_settings(s, std::move(token), std::move(*kept));
  if (!pulled) co_return Out(std::unexpect, UnitFailure{true, pulled.error().debug(), pulled.error().text()});
  SettingsUnit unit{pulled->committed, pulled->changed, false, pulled->overtaken};
  if (!pulled->committed) co_return unit;
  AppSettingsMap settings = co_await s.cache->cached_app_settings_map();
  std::vector<BlacklistInterval> intervals = co_await s.cache->cached_hidden_intervals();
  if (auto stored = co_await on_db(s.pool, [&](db::Connection& c) { return rows::store_server_app_settings(c, settings); });
      !stored) {
    co_return local("v1 应用设置本地镜像失败: " + db_error_text(stored.error()));
  }
  auto replaced = co_await s.mirror->replace(s.pool, std::move(intervals));
  if (!replaced) co_return local("持久化隐藏区间镜像失败: " + replaced.error().text);
  unit.rewritten = *replaced;
  co_return unit;
}

}  // namespace

Awaitable<std::expected<void, std::string>> refresh_preferences_at_sign_in(PreferencesSession s,
                                                                          std::optional<std::string> access_token) {
  using Out = std::expected<void, std::string>;
  auto mirror = co_await s.mirror->load(s.pool);
  if (!mirror) co_return Out(std::unexpect, "读取本地隐藏区间镜像失败: " + db_error_text(mirror.error()));
  if (*mirror && !co_await s.cache->publish_hidden_intervals(**mirror, s.gate)) {
    co_return Out(std::unexpect, "认证 session 已切换，隐藏区间镜像未装配");
  }
  if (access_token) {
    auto pulled = co_await refresh_from_server(s, access_token);
    if (!pulled) {
      SLOG_WARN(kAssemblyLogTarget, "prefs_cache.refresh_from_server 失败，使用默认偏好",
                {"e", logging::Debug{pulled.error().debug()}});
    } else if (pulled->committed) {
      const UserPreferences cached = co_await s.cache->cached_user_preferences();
      if (auto stored = co_await on_db(s.pool, [&](db::Connection& c) { return rows::store_server_user_preferences(c, cached); });
          !stored) {
        co_return Out(std::unexpect, "v1 偏好本地镜像失败: " + db_error_text(stored.error()));
      }
    }
  }

  auto writer = co_await s.cache->lock_hidden_intervals_writer();
  if (!access_token) {
    if (*mirror) co_return Out();
    co_return Out(std::unexpect, "offline visibility metadata unavailable");
  }
  for (int attempt = 1;; ++attempt) {
    auto unit = co_await pull_and_persist_settings(s, access_token);
    if (!unit && unit.error().fetch) {
      if (!*mirror) co_return Out(std::unexpect, "首次加载隐藏区间失败，已阻止历史视图 fail-open: " + unit.error().text);
      SLOG_WARN(kAssemblyLogTarget, "app settings 刷新失败，沿用本地隐藏区间镜像", {"error", logging::Debug{unit.error().debug}});
      co_return Out();
    }
    if (!unit) co_return Out(std::unexpect, std::move(unit.error().text));
    if (unit->committed) co_return Out();
    if (!unit->overtaken || attempt == kSignInPullAttempts) {
      co_return Out(std::unexpect, "认证 session 已切换，隐藏区间响应已丢弃");
    }
  }
}

Awaitable<bool> refresh_round(PreferencesSession s, std::string access_token) {
  auto pulled = co_await refresh_from_server(s, access_token);
  if (!pulled) {
    SLOG_WARN(kAssemblyLogTarget, "周期 refresh_from_server 失败（保留旧白名单）", {"e", logging::Debug{pulled.error().debug()}});
  } else if (pulled->committed) {
    const UserPreferences cached = co_await s.cache->cached_user_preferences();
    if (auto stored = co_await on_db(s.pool, [&](db::Connection& c) { return rows::store_server_user_preferences(c, cached); });
        !stored) {
      SLOG_WARN(kAssemblyLogTarget, "v1 周期偏好本地镜像失败", {"e", db_error_text(stored.error())});
    }
  }
  auto writer = co_await s.cache->lock_hidden_intervals_writer();
  auto unit = co_await pull_and_persist_settings(s, access_token);
  writer.unlock();
  if (!unit) {
    std::string quoted;
    json::append_quoted(quoted, unit.error().text);
    SLOG_WARN(kAssemblyLogTarget, "周期 refresh_app_settings/隐藏区间落盘失败（保留旧镜像）", {"e", logging::Debug{quoted}});
    co_return false;
  }
  co_return unit->changed || unit->rewritten;
}

}  // namespace sorvane::user
