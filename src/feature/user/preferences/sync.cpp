#include "feature/user/preferences/sync.hpp"

#include <functional>
#include <mutex>
#include <unordered_set>

#include "feature/user/app_groups/storage.hpp"
#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/reconcile.hpp"
#include "feature/user/local_store/rows.hpp"
#include "feature/user/pinned_rooms/rooms.hpp"
#include "feature/user/pinned_rooms/storage.hpp"
#include "feature/user/preferences/loading.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::user {

bool service_unreachable(const transport::TransportError& error) {
  if (error.network()) return true;
  const auto* rpc = error.rpc();
  return rpc && rpc->code == transport::RpcErrorCode::Unavailable;
}

namespace {

constexpr std::string_view kPreferencesTable = "local_user_preferences";
constexpr std::string_view kPinnedRoomsTable = "local_pinned_rooms";
constexpr std::string_view kGroupsTable = "local_app_identity_groups";
constexpr std::string_view kSettingsTable = "local_app_settings";

using Run = std::expected<bool, std::string>;

bool is_corrupt(const db::Error& e) { return db_error_text(e).starts_with("encountered unexpected or invalid data: corrupt"); }

// Once per table and content: the text itself is never logged.
void warn_corrupt_once(std::string_view table, const std::string& text, bool dirty) {
  static std::mutex mutex;
  static std::unordered_set<std::size_t> seen;
  const std::size_t key = std::hash<std::string>{}(std::string(table) + '\0' + text);
  {
    std::lock_guard lock(mutex);
    if (!seen.insert(key).second) return;
  }
  SLOG_WARN(kUserLogTarget,
            dirty ? "preferences sync: corrupt row kept, neither pushed nor overwritten"
                  : "preferences sync: corrupt row replaced by the service's value",
            {"table", table});
}

// The records the run left dirty, and the first reason.
struct Kept {
  std::optional<std::string> first;
  void add(std::string_view table, std::string_view bundle_id, std::string reason) {
    SLOG_WARN(kUserLogTarget, "preferences sync: record kept dirty", {"table", table}, {"bundle_id", bundle_id},
              {"reason", reason});
    if (!first) first = std::move(reason);
  }
};

// The UpdatePreferences request of the preferences row.
v1::UpdatePreferencesRequest preferences_push(const UserPreferences& p, bool push_off) {
  v1::UpdatePreferencesRequest r;
  r.focus_app_whitelist = v1::FocusAppWhitelistUpdate{true, p.focus_app_whitelist};
  r.notify_pomodoro_complete = p.notify_pomodoro_complete;
  r.notify_daily_summary = p.notify_daily_summary;
  r.notify_focus_app_switch = p.notify_focus_app_switch;
  if (push_off) r.receive_room_interactions = false;
  return r;
}

bool too_many_focus_apps(const transport::TransportError& e) {
  const auto* rpc = e.rpc();
  return rpc && rpc->code == transport::RpcErrorCode::InvalidArgument && rpc->reason == "too_many_focus_apps";
}

class SyncRun {
 public:
  SyncRun(PreferencesSession s, std::string token) : s_(std::move(s)), token_(std::move(token)) {}

  Awaitable<Run> run() {
    {
      auto writer = co_await s_.cache->lock_user_preferences_writer();
      if (auto done = co_await preferences_row(); !done) co_return done;
      if (auto done = co_await json_rows_and_pull(); !done) co_return done;
    }
    auto hidden_writer = co_await s_.cache->lock_hidden_intervals_writer();
    auto settings_writer = co_await s_.cache->lock_app_settings_writer();
    auto changed = co_await app_settings();
    if (!changed) co_return changed;
    if (kept_.first) co_return std::unexpected(*kept_.first);
    co_return changed;
  }

 private:
  template <class F>
  auto db(F f) {
    return on_db(s_.pool, std::move(f));
  }
  template <class M>
  auto call(const typename M::Request& request) {
    return transport::unary_call<M>(s_.transport, request, token_);
  }

  // Steps of the preferences row: reconcile, push when dirty.
  Awaitable<Run> preferences_row() {
    auto loaded = co_await db([](db::Connection& c) { return rows::load_local_user_preferences(c); });
    bool corrupt = false;
    UserPreferences local;
    if (!loaded) {
      if (!is_corrupt(loaded.error())) co_return std::unexpected(db_error_text(loaded.error()));
      corrupt = true;
      local = co_await s_.cache->cached_user_preferences();
    } else {
      local = loaded->value_or(default_user_preferences());
    }
    auto push_off = co_await reconcile_room_interactions(s_, local);
    if (!push_off) co_return std::unexpected(push_off.error());
    auto dirty = co_await db([](db::Connection& c) { return rows::read_user_preferences_dirty(c); });
    if (!dirty) co_return std::unexpected(db_error_text(dirty.error()));
    if (corrupt) {
      auto text = co_await db([](db::Connection& c) {
        return c.query_one<std::string>("SELECT focus_app_whitelist_json FROM local_user_preferences WHERE singleton=1");
      });
      warn_corrupt_once(kPreferencesTable, text && *text ? **text : std::string(), *dirty);
    }
    if (!*dirty || corrupt) co_return true;

    auto reply = co_await call<v1::UserService::UpdatePreferences>(preferences_push(local, *push_off));
    if (!reply) {
      if (service_unreachable(reply.error())) co_return std::unexpected(reply.error().text());
      if (too_many_focus_apps(reply.error())) {
        auto values = co_await fetch_account_preferences(s_.transport, token_, false);
        if (!values) co_return std::unexpected(values.error());
        if (auto applied = co_await apply_account_preferences(s_, values->limit, std::nullopt); !applied) {
          co_return std::unexpected(applied.error());
        }
      }
      kept_.add(kPreferencesTable, "", reply.error().text());
      co_return true;
    }
    if (*push_off) {
      auto marked = co_await db([](db::Connection& c) { return rows::mark_room_interactions_reconciled(c); });
      if (!marked) co_return std::unexpected(db_error_text(marked.error()));
    }
    if (!reply->preferences) {
      kept_.add(kPreferencesTable, "", std::string("empty preferences response"));
      co_return true;
    }
    UserPreferences pushed = user_preferences_from_proto(std::move(*reply->preferences));
    auto written = co_await db([&](db::Connection& c) { return rows::upsert_local_user_preferences(c, pushed, false); });
    if (!written) co_return std::unexpected(db_error_text(written.error()));
    if (!co_await s_.cache->cache_user_preferences(std::move(pushed), s_.gate)) {
      co_return std::unexpected(std::string(kSessionChangedText));
    }
    co_return true;
  }

  // A dirty JSON row pushed, and written clean only at the revision read.
  template <class Load, class Read, class Request, class Answer, class Mark>
  Awaitable<Run> push_json_row(std::string_view table, Load load, Read read, Request request, Answer answer, Mark mark) {
    auto row = co_await db(load);
    if (!row) co_return std::unexpected(db_error_text(row.error()));
    if (!*row || !(*row)->local_dirty) co_return true;
    auto value = read((*row)->text);
    if (!value) {
      warn_corrupt_once(table, (*row)->text, true);
      co_return true;
    }
    auto reply = co_await call<v1::UserService::UpdatePreferences>(request(*value));
    if (!reply) {
      if (service_unreachable(reply.error())) co_return std::unexpected(reply.error().text());
      kept_.add(table, "", reply.error().text());
      co_return true;
    }
    auto stored = answer(*reply);
    if (!stored) co_return true;  // pushed again next time
    const std::int64_t revision = (*row)->revision;
    auto cleared = co_await db([&](db::Connection& c) { return mark(c, *stored, revision); });
    if (!cleared) co_return std::unexpected(db_error_text(cleared.error()));
    co_return true;
  }

  // The service's value into a clean or missing row, when it differs.
  template <class Load, class Read, class Store, class V>
  Awaitable<Run> apply_json_row(std::string_view table, Load load, Read read, Store store, const V& server) {
    auto row = co_await db(load);
    if (!row) co_return std::unexpected(db_error_text(row.error()));
    if (*row) {
      if ((*row)->local_dirty) co_return true;
      auto value = read((*row)->text);
      if (!value) {
        warn_corrupt_once(table, (*row)->text, false);
      } else if (*value == server) {
        co_return true;
      }
    }
    auto written = co_await db([&](db::Connection& c) { return store(c, server); });
    if (!written) co_return std::unexpected(db_error_text(written.error()));
    co_return true;
  }

  Awaitable<Run> json_rows_and_pull() {
    auto pinned = co_await push_json_row(
        kPinnedRoomsTable, [](db::Connection& c) { return rows::load_pinned_rooms_row(c); },
        [](const std::string& t) { return read_room_ids_json(t); },
        [](const std::vector<std::string>& ids) {
          v1::UpdatePreferencesRequest r;
          r.pinned_rooms = v1::PinnedRooms{ids};
          return r;
        },
        [](v1::UpdatePreferencesResponse& reply) -> std::optional<std::vector<std::string>> {
          if (!reply.preferences || !reply.preferences->pinned_rooms) return std::nullopt;
          return sanitize_pinned_room_ids(std::move(reply.preferences->pinned_rooms->room_ids));
        },
        [](db::Connection& c, const std::vector<std::string>& ids, std::int64_t revision) {
          return rows::mark_pinned_rooms_pushed(c, ids, revision);
        });
    if (!pinned) co_return pinned;
    auto groups = co_await push_json_row(
        kGroupsTable, [](db::Connection& c) { return rows::load_app_groups_text_row(c); },
        [](const std::string& t) { return read_groups_json(t); },
        [](const AppIdentityGroups& g) {
          v1::UpdatePreferencesRequest r;
          r.app_identity_groups = groups_to_wire(g);
          return r;
        },
        [](v1::UpdatePreferencesResponse& reply) -> std::optional<AppIdentityGroups> {
          if (!reply.preferences || !reply.preferences->app_identity_groups) return std::nullopt;
          return groups_from_server(std::move(reply.preferences->app_identity_groups->groups));
        },
        [](db::Connection& c, const AppIdentityGroups& g, std::int64_t revision) {
          return rows::mark_app_groups_pushed(c, g, revision);
        });
    if (!groups) co_return groups;

    auto reply = co_await call<v1::UserService::GetPreferences>(v1::GetPreferencesRequest{});
    if (!reply) co_return std::unexpected(reply.error().text());
    if (!reply->preferences) co_return std::unexpected(std::string("empty preferences response"));
    v1::UserPreferences& p = *reply->preferences;
    if (p.pinned_rooms) {
      auto applied = co_await apply_json_row(
          kPinnedRoomsTable, [](db::Connection& c) { return rows::load_pinned_rooms_row(c); },
          [](const std::string& t) { return read_room_ids_json(t); }, &rows::store_server_pinned_rooms,
          sanitize_pinned_room_ids(std::move(p.pinned_rooms->room_ids)));
      if (!applied) co_return applied;
    }
    if (p.app_identity_groups) {
      auto applied = co_await apply_json_row(
          kGroupsTable, [](db::Connection& c) { return rows::load_app_groups_text_row(c); },
          [](const std::string& t) { return read_groups_json(t); }, &rows::store_server_app_groups,
          groups_from_server(std::move(p.app_identity_groups->groups)));
      if (!applied) co_return applied;
    }
    if (auto published = co_await publish_local_app_groups(s_); !published) {
      // A corrupt dirty row stays as it is; the index keeps its groups.
      auto row = co_await db([](db::Connection& c) { return rows::load_app_groups_text_row(c); });
      if (!row || !*row || read_groups_json((*row)->text)) co_return std::unexpected(published.error());
    }

    auto dirty = co_await db([](db::Connection& c) { return rows::read_user_preferences_dirty(c); });
    if (!dirty) co_return std::unexpected(db_error_text(dirty.error()));
    if (*dirty) co_return true;  // a record kept dirty wins on this device
    UserPreferences pulled = user_preferences_from_proto(std::move(p));
    auto written = co_await db([&](db::Connection& c) { return rows::upsert_local_user_preferences(c, pulled, false); });
    if (!written) co_return std::unexpected(db_error_text(written.error()));
    if (!co_await s_.cache->cache_user_preferences(std::move(pulled), s_.gate)) {
      co_return std::unexpected(std::string(kSessionChangedText));
    }
    co_return true;
  }

  // One dirty application: pushed, checked, written clean, cached, mirrored.
  // False when the run must end, with the error in `failure`.
  Awaitable<Run> push_app_setting(const std::string& bundle, const LocalAppSetting& setting) {
    v1::UpsertAppSettingRequest upsert{bundle, setting.allow_screenshot, setting.theme_color.value_or("")};
    auto upserted = co_await call<v1::UserService::UpsertAppSetting>(upsert);
    if (!upserted) {
      if (service_unreachable(upserted.error())) co_return std::unexpected(upserted.error().text());
      kept_.add(kSettingsTable, bundle, upserted.error().text());
      co_return false;
    }
    auto hidden = co_await call<v1::UserService::SetAppBlacklisted>(v1::SetAppBlacklistedRequest{bundle, setting.is_blacklisted});
    if (!hidden) {
      if (service_unreachable(hidden.error())) co_return std::unexpected(hidden.error().text());
      kept_.add(kSettingsTable, bundle, hidden.error().text());
      co_return false;
    }
    if (!hidden->app_setting) {
      kept_.add(kSettingsTable, bundle, "empty app setting response");
      co_return false;
    }
    AppSettingEntry stored = app_setting_from_proto(std::move(*hidden->app_setting));
    auto intervals = collect_hidden_intervals(std::move(hidden->blacklist_intervals));
    if (!intervals) {
      kept_.add(kSettingsTable, bundle, intervals.error().text());
      co_return false;
    }
    const bool in_scope = stored.bundle_id == bundle &&
                          std::all_of(intervals->begin(), intervals->end(),
                                      [&](const BlacklistInterval& i) { return i.bundle_id == bundle; });
    if (!in_scope) {
      kept_.add(kSettingsTable, bundle, "invalid blacklist interval scope");
      co_return false;
    }
    auto written = co_await db([&](db::Connection& c) { return rows::upsert_local_app_setting(c, bundle, stored.setting(), false); });
    if (!written) co_return std::unexpected(db_error_text(written.error()));
    switch (co_await s_.cache->cache_app_setting(bundle, std::move(*intervals), stored.setting(), s_.gate)) {
      case AppSettingCacheResult::applied:
        break;
      case AppSettingCacheResult::invalid_interval_scope:
        co_return std::unexpected(std::string("invalid blacklist interval scope"));
      case AppSettingCacheResult::session_changed:
        co_return std::unexpected(std::string(kSessionChangedText));
    }
    auto mirrored = co_await s_.mirror->replace(s_.pool, co_await s_.cache->cached_hidden_intervals());
    if (!mirrored) co_return std::unexpected(mirrored.error().text);
    co_return true;
  }

  Awaitable<Run> app_settings() {
    bool changed = false;
    auto settings = co_await db([](db::Connection& c) { return rows::load_local_app_settings(c); });
    if (!settings) co_return std::unexpected(db_error_text(settings.error()));
    auto dirty = co_await db([](db::Connection& c) { return rows::dirty_app_setting_ids(c); });
    if (!dirty) co_return std::unexpected(db_error_text(dirty.error()));
    for (const std::string& bundle : *dirty) {
      auto it = settings->find(bundle);
      if (it == settings->end()) continue;
      auto pushed = co_await push_app_setting(bundle, it->second);
      if (!pushed) co_return pushed;
      changed = changed || *pushed;
    }

    auto kept = co_await db([](db::Connection& c) { return rows::dirty_app_settings(c); });
    if (!kept) co_return std::unexpected(db_error_text(kept.error()));
    auto pulled = co_await refresh_app_settings(s_, token_, std::move(*kept));
    if (!pulled) co_return std::unexpected(pulled.error().text());
    changed = changed || pulled->changed;
    if (!pulled->committed) co_return changed;
    AppSettingsMap map = co_await s_.cache->cached_app_settings_map();
    std::vector<BlacklistInterval> intervals = co_await s_.cache->cached_hidden_intervals();
    auto stored = co_await db([&](db::Connection& c) { return rows::store_server_app_settings(c, map); });
    if (!stored) co_return std::unexpected(db_error_text(stored.error()));
    auto replaced = co_await s_.mirror->replace(s_.pool, std::move(intervals));
    if (!replaced) co_return std::unexpected(replaced.error().text);
    co_return changed || *replaced;
  }

  PreferencesSession s_;
  std::string token_;
  Kept kept_;
};

}  // namespace

Awaitable<std::expected<bool, std::string>> sync_local_first_preferences(PreferencesSession s,
                                                                         std::string access_token) {
  SyncRun run(s, std::move(access_token));
  co_return co_await run.run();
}

}  // namespace sorvane::user
