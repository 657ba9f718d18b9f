#include <algorithm>

#include "feature/user/commands/commands.hpp"
#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/rows.hpp"
#include "feature/user/preferences/loading.hpp"
#include "feature/user/preferences/sync.hpp"
#include "kernel/result/try.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::user {

namespace {

std::optional<std::string_view> bearer(const std::optional<std::string>& token) {
  return token ? std::optional<std::string_view>(*token) : std::nullopt;
}

// Whether the application's row holds an unsent change.
Awaitable<std::expected<bool, CmdError>> row_is_dirty(const UserContext& ctx, const std::string& bundle) {
  if (!ctx.db) co_return false;
  auto ids = co_await on_db(*ctx.db, [](db::Connection& c) { return rows::dirty_app_setting_ids(c); });
  if (!ids) co_return std::unexpected(cmd_error_db(ids.error()));
  co_return std::find(ids->begin(), ids->end(), bundle) != ids->end();
}

// The application's setting as this device holds it: the row, else the cache.
Awaitable<std::expected<LocalAppSetting, CmdError>> local_setting(const UserContext& ctx, const std::string& bundle) {
  if (ctx.db) {
    auto all = co_await on_db(*ctx.db, [](db::Connection& c) { return rows::load_local_app_settings(c); });
    if (!all) co_return std::unexpected(cmd_error_db(all.error()));
    if (auto it = all->find(bundle); it != all->end()) co_return it->second;
  }
  co_return co_await ctx.cache->get_cached_app_setting(bundle);
}

Awaitable<std::expected<void, CmdError>> write_setting(const UserContext& ctx, const std::string& bundle,
                                                       const LocalAppSetting& setting, bool dirty) {
  if (!ctx.db) co_return std::expected<void, CmdError>{};
  auto written = co_await on_db(*ctx.db, [&](db::Connection& c) {
    return rows::upsert_local_app_setting(c, bundle, setting, dirty);
  });
  if (!written) co_return std::unexpected(cmd_error_db(written.error()));
  co_return std::expected<void, CmdError>{};
}

}  // namespace

Awaitable<std::expected<AppSettingEntry, CmdError>> app_settings_upsert(platform::Shell& app,
                                                                        std::shared_ptr<UserContextSlot> slot,
                                                                        UpsertAppSettingArgs args) {
  auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(*slot));
  auto token = SORVANE_CO_TRY(co_await access_token(*ctx));
  auto writer = co_await ctx->cache->lock_app_settings_writer();
  const std::string bundle = text::ascii_lowercase(args.bundle_id);
  const bool set_allow = args.allow_screenshot.has_value();
  const bool set_color = args.theme_color.has_value();

  std::optional<AppSettingEntry> answered;
  if (!SORVANE_CO_TRY(co_await row_is_dirty(*ctx, bundle))) {
    v1::UpsertAppSettingRequest request{args.bundle_id, args.allow_screenshot, args.theme_color};
    auto reply = co_await transport::unary_call<v1::UserService::UpsertAppSetting>(ctx->transport, request, bearer(token));
    if (reply) {
      // Nothing is written from an answer that cannot be stored.
      if (!reply->app_setting) {
        co_return std::unexpected(cmd_ctx::cmd_error_with_reason("internal", "missing_app_setting", "服务端返空 app_setting"));
      }
      answered = app_setting_from_proto(std::move(*reply->app_setting));
    } else if (!service_unreachable(reply.error())) {
      co_return std::unexpected(cmd_ctx::transport_error_into_cmd_error(std::move(reply.error())));
    }
  }

  AppSettingEntry stored;
  if (answered) {
    stored = std::move(*answered);
    SORVANE_CO_TRY(co_await write_setting(*ctx, stored.bundle_id, stored.setting(), false));
  } else {
    LocalAppSetting setting = SORVANE_CO_TRY(co_await local_setting(*ctx, bundle));
    if (set_allow) setting.allow_screenshot = *args.allow_screenshot;
    if (set_color) setting.theme_color = normalize_theme_color(args.theme_color);
    stored = AppSettingEntry::of(bundle, setting);
    SORVANE_CO_TRY(co_await write_setting(*ctx, bundle, setting, true));
  }
  if (!co_await ctx->cache->store_cached_app_setting(stored.bundle_id, stored.setting(), ctx->gate, set_allow, false,
                                                     set_color)) {
    co_return std::unexpected(session_switched_error());
  }
  const SessionCommitGate gate = ctx->gate;
  writer.unlock();
  ctx.release();
  SORVANE_CO_TRY(emit_prefs_changed(app, gate));
  co_return stored;
}

Awaitable<std::optional<std::vector<AppSettingEntry>>> cached_app_settings_list(PreferencesCache& cache) {
  if (!co_await cache.app_settings_cache_loaded()) co_return std::nullopt;
  AppSettingsMap map = co_await cache.cached_app_settings_map();
  std::vector<AppSettingEntry> out;
  out.reserve(map.size());
  for (auto& [bundle, setting] : map) out.push_back(AppSettingEntry::of(bundle, setting));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.bundle_id < b.bundle_id; });
  co_return out;
}

Awaitable<std::expected<std::vector<AppSettingEntry>, CmdError>> app_settings_list(
    std::shared_ptr<UserContextSlot> slot) {
  auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(*slot));
  auto list = co_await cached_app_settings_list(*ctx->cache);
  if (!list) {
    auto token = SORVANE_CO_TRY(co_await access_token(*ctx));
    if (!co_await ctx->cache->app_settings_cache_loaded()) {
      AppSettingsMap kept;
      if (ctx->db) {
        auto dirty = co_await on_db(*ctx->db, [](db::Connection& c) { return rows::dirty_app_settings(c); });
        if (!dirty) co_return std::unexpected(cmd_error_db(dirty.error()));
        kept = std::move(*dirty);
      }
      auto pulled = co_await refresh_app_settings(*ctx->cache, ctx->transport, ctx->gate, std::move(token), std::move(kept));
      if (!pulled) co_return std::unexpected(preferences_refresh_error_into_cmd_error(pulled.error()));
    }
    list = co_await cached_app_settings_list(*ctx->cache);
    if (!list) co_return std::unexpected(session_switched_error());
  }
  SORVANE_CO_TRY(require_auth_session_current(*ctx));
  co_return std::move(*list);
}

Awaitable<std::expected<AppSettingEntry, CmdError>> app_settings_set_blacklisted(platform::Shell& app,
                                                                                 std::shared_ptr<UserContextSlot> slot,
                                                                                 SetBlacklistedArgs args) {
  auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(*slot));
  SORVANE_CO_TRY(require_auth_session_current(*ctx));
  auto hidden_writer = co_await ctx->cache->lock_hidden_intervals_writer();
  auto token = SORVANE_CO_TRY(co_await access_token(*ctx));
  auto settings_writer = co_await ctx->cache->lock_app_settings_writer();
  if (args.bundle_id.empty()) co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument("bundle_id 不可为空"));
  const std::string bundle = text::ascii_lowercase(args.bundle_id);

  std::optional<AppSettingEntry> answered;
  std::vector<BlacklistInterval> intervals;
  if (!SORVANE_CO_TRY(co_await row_is_dirty(*ctx, bundle))) {
    auto reply = co_await transport::unary_call<v1::UserService::SetAppBlacklisted>(
        ctx->transport, v1::SetAppBlacklistedRequest{bundle, args.is_blacklisted}, bearer(token));
    if (reply) {
      auto collected = collect_hidden_intervals(std::move(reply->blacklist_intervals));
      if (!collected) co_return std::unexpected(preferences_refresh_error_into_cmd_error(collected.error()));
      if (!reply->app_setting) co_return std::unexpected(cmd_error_hidden_reply_mismatch("missing_app_setting"));
      answered = app_setting_from_proto(std::move(*reply->app_setting));
      if (answered->bundle_id != bundle) co_return std::unexpected(cmd_error_hidden_reply_mismatch("bundle_id_mismatch"));
      intervals = std::move(*collected);
    } else if (!service_unreachable(reply.error())) {
      co_return std::unexpected(cmd_ctx::transport_error_into_cmd_error(std::move(reply.error())));
    }
  }

  AppSettingEntry stored;
  if (answered) {
    stored = std::move(*answered);
    const auto outcome = co_await ctx->cache->cache_app_setting(bundle, std::move(intervals), stored.setting(), ctx->gate);
    if (auto error = hidden_commit_outcome_error(outcome)) co_return std::unexpected(std::move(*error));
    SORVANE_CO_TRY(co_await write_setting(*ctx, bundle, stored.setting(), false));
  } else {
    // Only the flag; the service decides the intervals when the sync sends it.
    LocalAppSetting setting = SORVANE_CO_TRY(co_await local_setting(*ctx, bundle));
    setting.is_blacklisted = args.is_blacklisted;
    stored = AppSettingEntry::of(bundle, setting);
    if (ctx->db) {
      auto written = co_await on_db(*ctx->db, [&](db::Connection& c) {
        return rows::mark_app_setting_hidden_locally(c, bundle, setting);
      });
      if (!written) co_return std::unexpected(cmd_error_db(written.error()));
    }
    if (!co_await ctx->cache->store_cached_app_setting(bundle, setting, ctx->gate, false, true, false)) {
      co_return std::unexpected(session_switched_error());
    }
  }
  settings_writer.unlock();

  const SessionCommitGate gate = ctx->gate;
  const std::string user_id = ctx->user_id;
  std::vector<BlacklistInterval> all = co_await ctx->cache->cached_hidden_intervals();
  const auto mirror = ctx->mirror;
  ctx.release();
  if (answered) {
    std::optional<FocusOwner> owner;
    if (auto focus = app.states().try_get<FocusOwnerSlot>()) owner = co_await focus->owner.get();
    if (!owner || owner->user_id != user_id) {
      co_return std::unexpected(cmd_error_unauthenticated("认证 session 与 focus 数据属主不匹配"));
    }
    auto replaced = co_await mirror->replace(owner->pool, std::move(all));
    if (!replaced) {
      co_return std::unexpected(CmdError{"db_error", "持久化隐藏区间镜像失败: " + replaced.error().text, std::nullopt});
    }
  }
  hidden_writer.unlock();
  SORVANE_CO_TRY(emit_hidden_app_changed(app, gate, args.bundle_id));
  co_return stored;
}

}  // namespace sorvane::user
