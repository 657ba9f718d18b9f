#include "feature/user/commands/commands.hpp"

#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/reconcile.hpp"
#include "feature/user/local_store/rows.hpp"
#include "feature/user/preferences/sync.hpp"
#include "kernel/db/transaction.hpp"
#include "kernel/result/try.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::user {

namespace {

std::optional<std::string_view> bearer(const std::optional<std::string>& token) {
  return token ? std::optional<std::string_view>(*token) : std::nullopt;
}

bool is_corrupt(const db::Error& e) { return db_error_text(e).starts_with("encountered unexpected or invalid data: corrupt"); }

// Answers the cached record once the session is known to be current.
Awaitable<std::expected<UserPreferences, CmdError>> answer_cached(const UserContext& ctx) {
  UserPreferences cached = co_await ctx.cache->cached_user_preferences();
  SORVANE_CO_TRY(require_auth_session_current(ctx));
  co_return cached;
}

}  // namespace

Awaitable<std::expected<auth::AuthUserDto, CmdError>> user_update_profile(std::shared_ptr<UserContextSlot> slot,
                                                                          UpdateProfileArgs args) {
  auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(*slot));
  auto token = SORVANE_CO_TRY(co_await access_token(*ctx));
  auto reply = co_await transport::unary_call<v1::UserService::UpdateProfile>(
      ctx->transport, v1::UpdateProfileRequest{std::move(args.display_name)}, bearer(token));
  if (!reply) co_return std::unexpected(cmd_ctx::transport_error_into_cmd_error(std::move(reply.error())));
  SORVANE_CO_TRY(require_auth_session_current(*ctx));
  co_return auth::auth_user_from_proto(reply->user);
}

Awaitable<std::expected<UserPreferences, CmdError>> get_user_preferences(const UserContextSlot& slot,
                                                                         bool refresh_focus_capacity) {
  auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(slot));
  std::optional<std::optional<std::string>> token;
  if (refresh_focus_capacity && ctx->db) {
    token = SORVANE_CO_TRY(co_await access_token(*ctx));
    auto reconciled = co_await reconcile_account_preferences(ctx->session(), token->value_or(""));
    if (!reconciled) co_return std::unexpected(CmdError{"unknown", reconciled.error(), std::nullopt});
  }
  auto row_dirty = [&]() -> Awaitable<std::expected<bool, CmdError>> {
    if (!ctx->db) co_return false;
    auto dirty = co_await on_db(*ctx->db, [](db::Connection& c) { return rows::read_user_preferences_dirty(c); });
    if (!dirty) co_return std::unexpected(cmd_error_db(dirty.error()));
    co_return *dirty;
  };
  if (SORVANE_CO_TRY(co_await row_dirty())) co_return co_await answer_cached(*ctx);

  if (!token) token = SORVANE_CO_TRY(co_await access_token(*ctx));
  const std::uint64_t before = ctx->cache->preferences_revision();
  auto reply = co_await transport::unary_call<v1::UserService::GetPreferences>(ctx->transport,
                                                                               v1::GetPreferencesRequest{}, bearer(*token));
  if (!reply) {
    if (service_unreachable(reply.error())) co_return co_await answer_cached(*ctx);
    co_return std::unexpected(cmd_ctx::transport_error_into_cmd_error(std::move(reply.error())));
  }
  if (!reply->preferences) co_return std::unexpected(cmd_ctx::cmd_error_internal("服务端返空 preferences"));
  UserPreferences fetched = user_preferences_from_proto(std::move(*reply->preferences));
  {
    auto writer = co_await ctx->cache->lock_user_preferences_writer();
    // A change made meanwhile wins on this device.
    if (!SORVANE_CO_TRY(co_await row_dirty())) {
      const PullOutcome stored = co_await ctx->cache->cache_pulled_user_preferences(before, std::move(fetched), ctx->gate);
      if (!stored.committed && !stored.overtaken) co_return std::unexpected(session_switched_error());
    }
  }
  co_return co_await answer_cached(*ctx);
}

Awaitable<std::expected<UserPreferences, CmdError>> user_get_preferences(std::shared_ptr<UserContextSlot> slot,
                                                                         std::optional<bool> refresh_focus_capacity) {
  co_return co_await get_user_preferences(*slot, refresh_focus_capacity.value_or(false));
}

std::vector<std::string> newly_whitelisted_bundle_ids(const std::vector<std::string>& previous,
                                                      const std::optional<std::vector<std::string>>& requested,
                                                      const std::vector<std::string>& now) {
  std::vector<std::string> out;
  if (!requested) return out;
  auto contains = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  for (const std::string& entry : now) {
    if (!is_plausible_bundle_id(entry) || !contains(*requested, entry) || contains(previous, entry) ||
        contains(out, entry)) {
      continue;
    }
    out.push_back(entry);
  }
  return out;
}

namespace {

UserPreferences apply_patch(UserPreferences p, const UpdatePreferencesArgs& args, std::optional<bool> room) {
  if (args.focus_app_whitelist) p.focus_app_whitelist = *args.focus_app_whitelist;
  if (args.notify_pomodoro_complete) p.notify_pomodoro_complete = *args.notify_pomodoro_complete;
  if (args.notify_daily_summary) p.notify_daily_summary = *args.notify_daily_summary;
  if (args.notify_focus_app_switch) p.notify_focus_app_switch = *args.notify_focus_app_switch;
  if (room) p.receive_room_interactions = *room;
  return p;
}

v1::UpdatePreferencesRequest update_request(const UpdatePreferencesArgs& args) {
  v1::UpdatePreferencesRequest r;
  if (args.focus_app_whitelist) r.focus_app_whitelist = v1::FocusAppWhitelistUpdate{true, *args.focus_app_whitelist};
  r.notify_pomodoro_complete = args.notify_pomodoro_complete;
  r.notify_daily_summary = args.notify_daily_summary;
  r.notify_focus_app_switch = args.notify_focus_app_switch;
  return r;
}

}  // namespace

Awaitable<std::expected<UserPreferences, CmdError>> update_user_preferences(platform::Shell& app,
                                                                            UpdatePreferencesArgs args,
                                                                            const UserContextSlot& slot,
                                                                            std::shared_ptr<IconStateSlot> icons) {
  auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(slot));
  auto writer = co_await ctx->cache->lock_user_preferences_writer();
  const UserPreferences cached = co_await ctx->cache->cached_user_preferences();
  std::shared_ptr<IconRegistrationState> icon_state;
  if (icons) {
    auto state = co_await icons->state.get();
    if (state && *state && (*state)->user_id() == ctx->user_id) icon_state = *state;
  }
  auto token = SORVANE_CO_TRY(co_await access_token(*ctx));

  // Room interactions are an account setting: sent on their own, first.
  std::optional<bool> room;
  if (args.receive_room_interactions) {
    auto sent = co_await update_account_preferences(ctx->transport, token.value_or(""), *args.receive_room_interactions);
    if (!sent) co_return std::unexpected(cmd_ctx::transport_error_into_cmd_error(std::move(sent.error())));
    room = *sent;
  }

  bool dirty = false;
  if (ctx->db) {
    auto read = co_await on_db(*ctx->db, [](db::Connection& c) { return rows::read_user_preferences_dirty(c); });
    if (!read) co_return std::unexpected(cmd_error_db(read.error()));
    dirty = *read;
  }

  std::optional<UserPreferences> answered;
  if (!dirty) {
    auto reply = co_await transport::unary_call<v1::UserService::UpdatePreferences>(ctx->transport, update_request(args),
                                                                                     bearer(token));
    if (reply) {
      if (!reply->preferences) co_return std::unexpected(cmd_ctx::cmd_error_internal("服务端返空 preferences"));
      answered = user_preferences_from_proto(std::move(*reply->preferences));
      if (room) answered->receive_room_interactions = *room;
    } else if (!service_unreachable(reply.error())) {
      co_return std::unexpected(cmd_ctx::transport_error_into_cmd_error(std::move(reply.error())));
    }
  }

  UserPreferences stored;
  if (answered) {
    stored = std::move(*answered);
    if (ctx->db) {
      auto written = co_await on_db(*ctx->db, [&](db::Connection& c) {
        return db::in_transaction(c, db::TxMode::immediate, [&](db::Connection& tx) -> db::Result<void> {
          SORVANE_TRY(rows::store_server_user_preferences(tx, stored));
          if (room) SORVANE_TRY(rows::mark_room_interactions_reconciled(tx));
          return {};
        });
      });
      if (!written) co_return std::unexpected(cmd_error_db(written.error()));
    }
  } else {
    // Kept here until the sync carries it: applied to the row's values (or
    // the cached ones when the row is missing or unreadable).
    std::optional<UserPreferences> row;
    if (ctx->db) {
      auto loaded = co_await on_db(*ctx->db, [](db::Connection& c) { return rows::load_local_user_preferences(c); });
      if (!loaded && !is_corrupt(loaded.error())) co_return std::unexpected(cmd_error_db(loaded.error()));
      if (loaded) row = *loaded;
    }
    UserPreferences row_value = apply_patch(row.value_or(cached), args, room);
    if (ctx->db) {
      auto written = co_await on_db(*ctx->db, [&](db::Connection& c) {
        return db::in_transaction(c, db::TxMode::immediate, [&](db::Connection& tx) -> db::Result<void> {
          SORVANE_TRY(rows::upsert_local_user_preferences(tx, row_value, true));
          if (room) SORVANE_TRY(rows::mark_room_interactions_reconciled(tx));
          return {};
        });
      });
      if (!written) co_return std::unexpected(cmd_error_db(written.error()));
    }
    // The cache keeps each entry's first spelling; the row lower-cases.
    stored = row_value;
    if (args.focus_app_whitelist) {
      stored.focus_app_whitelist = dedupe_whitelist(*args.focus_app_whitelist);
    } else if (whitelist_for_row(cached.focus_app_whitelist) == whitelist_for_row(row_value.focus_app_whitelist)) {
      stored.focus_app_whitelist = cached.focus_app_whitelist;
    }
  }

  const bool committed = room ? co_await ctx->cache->cache_local_room_interactions(stored, ctx->gate)
                              : co_await ctx->cache->cache_user_preferences(stored, ctx->gate);
  if (!committed) co_return std::unexpected(session_switched_error());
  const auto newly = newly_whitelisted_bundle_ids(cached.focus_app_whitelist, args.focus_app_whitelist,
                                                  stored.focus_app_whitelist);
  const SessionCommitGate gate = ctx->gate;
  writer.unlock();
  ctx.release();
  SORVANE_CO_TRY(emit_prefs_changed(app, gate));
  if (icon_state) {
    for (const std::string& bundle : newly) icon_state->enqueue(bundle);
  }
  co_return stored;
}

Awaitable<std::expected<UserPreferences, CmdError>> user_update_preferences(platform::Shell& app,
                                                                            UpdatePreferencesArgs args,
                                                                            std::shared_ptr<UserContextSlot> slot,
                                                                            std::shared_ptr<IconStateSlot> icons) {
  co_return co_await update_user_preferences(app, std::move(args), *slot, std::move(icons));
}

}  // namespace sorvane::user
