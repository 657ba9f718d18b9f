#include "app/assembly/user_preferences.hpp"

#include <utility>

#include "feature/user/app_groups/groups.hpp"
#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/reconcile.hpp"
#include "feature/user/local_store/rows.hpp"
#include "feature/user/preferences/loading.hpp"
#include "feature/user/preferences/sync.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;

namespace {

UserPreferences from_user(const user::UserPreferences& p) {
  return {p.focus_app_whitelist,
          static_cast<std::int32_t>(p.focus_app_limit),
          static_cast<std::int32_t>(p.afk_threshold_seconds),
          p.time_zone,
          p.notify_pomodoro_complete,
          p.notify_daily_summary,
          p.notify_focus_app_switch,
          p.receive_room_interactions};
}

user::UserPreferences to_user(const UserPreferences& p) {
  return {p.focus_app_whitelist,
          static_cast<std::uint32_t>(p.focus_app_limit),
          static_cast<std::uint32_t>(p.afk_threshold_seconds),
          p.time_zone,
          p.notify_pomodoro_complete,
          p.notify_daily_summary,
          p.notify_focus_app_switch,
          p.receive_room_interactions};
}

RefreshFailure failure(const user::PreferencesRefreshError& e) { return {e.text(), e.debug()}; }

class UserAccountPreferences final : public AccountPreferencesCache {
 public:
  UserAccountPreferences(std::shared_ptr<user::PreferencesCache> cache, db::Pool pool)
      : cache_(std::move(cache)), pool_(std::move(pool)) {}

  asio::awaitable<focus_pipeline::AppSetting> get_cached_app_setting(std::string_view bundle_id) override {
    co_return co_await cache_->get_cached_app_setting(bundle_id);
  }
  asio::awaitable<void> reset_preferences_and_app_settings() override {
    co_await cache_->reset_preferences_and_app_settings();
  }
  asio::awaitable<void> reset_hidden_intervals() override { co_await cache_->reset_hidden_intervals(); }

  asio::awaitable<bool> publish_local(UserPreferences preferences, AppSettingsMap settings,
                                      std::vector<BlacklistInterval> intervals,
                                      const session::SessionCommitGate& gate) override {
    user::AppSettingsMap keyed(settings.begin(), settings.end());
    co_return co_await cache_->publish_preferences_cache(to_user(preferences), std::move(intervals), std::move(keyed),
                                                         gate);
  }
  asio::awaitable<std::expected<bool, std::string>> install_app_identity_groups(
      std::optional<std::string> groups_json, const session::SessionCommitGate& gate) override {
    user::AppIdentityGroups groups;
    if (groups_json) {
      auto read = user::read_groups_json(*groups_json);
      if (!read) co_return std::unexpected(read.error().text());
      groups = std::move(*read);
    }
    co_return gate.run_if_current([&] { cache_->cache_app_groups(std::move(groups)); });
  }
  asio::awaitable<bool> publish_hidden_intervals(std::vector<BlacklistInterval> intervals,
                                                 const session::SessionCommitGate& gate) override {
    co_return co_await cache_->publish_hidden_intervals(std::move(intervals), gate);
  }
  asio::awaitable<std::expected<bool, RefreshFailure>> refresh_from_server(
      std::string access_token, Transport transport, const session::SessionCommitGate& gate) override {
    auto pulled = co_await user::refresh_from_server(session(std::move(transport), gate), std::move(access_token));
    if (!pulled) co_return std::unexpected(failure(pulled.error()));
    co_return pulled->committed;
  }
  asio::awaitable<UserPreferences> cached_user_preferences() override {
    co_return from_user(co_await cache_->cached_user_preferences());
  }
  asio::awaitable<async::MutexGuard> lock_hidden_intervals_writer() override {
    co_return co_await cache_->lock_hidden_intervals_writer();
  }
  asio::awaitable<std::expected<AppSettingsRefresh, RefreshFailure>> refresh_app_settings(
      Transport transport, std::string access_token, const session::SessionCommitGate& gate) override {
    // Rows with an unsent change keep their local values.
    auto kept = co_await user::on_db(pool_, [](db::Connection& c) { return user::rows::dirty_app_settings(c); });
    if (!kept) co_return std::unexpected(RefreshFailure{user::db_error_text(kept.error()), kept.error().to_string()});
    auto pulled = co_await user::refresh_app_settings(*cache_, std::move(transport), gate, std::move(access_token),
                                                      std::move(*kept));
    if (!pulled) co_return std::unexpected(failure(pulled.error()));
    co_return AppSettingsRefresh{pulled->committed, pulled->changed};
  }
  asio::awaitable<std::vector<BlacklistInterval>> cached_hidden_intervals() override {
    co_return co_await cache_->cached_hidden_intervals();
  }
  asio::awaitable<AppSettingsMap> cached_app_settings_map() override {
    auto settings = co_await cache_->cached_app_settings_map();
    co_return AppSettingsMap(settings.begin(), settings.end());
  }
  asio::awaitable<std::expected<bool, std::string>> refresh_account_preferences(
      Transport transport, db::Pool, const session::SessionCommitGate& gate, std::string access_token) override {
    co_return co_await user::reconcile_account_preferences(session(std::move(transport), gate), std::move(access_token));
  }
  asio::awaitable<std::expected<bool, std::string>> sync_local_first_settings(
      Transport transport, db::Pool, const session::SessionCommitGate& gate, std::string access_token) override {
    co_return co_await user::sync_local_first_preferences(session(std::move(transport), gate), std::move(access_token));
  }
  asio::awaitable<bool> is_focus_app_whitelisted(std::string_view bundle_id) override {
    co_return co_await cache_->is_focus_app_whitelisted(bundle_id);
  }

 private:
  user::PreferencesSession session(Transport transport, const session::SessionCommitGate& gate) const {
    return {pool_, cache_, std::move(transport), gate};
  }

  std::shared_ptr<user::PreferencesCache> cache_;
  db::Pool pool_;
};

}  // namespace

std::shared_ptr<AccountPreferencesCache> user_account_preferences(std::shared_ptr<user::PreferencesCache> cache,
                                                                  db::Pool pool) {
  return std::make_shared<UserAccountPreferences>(std::move(cache), std::move(pool));
}

}  // namespace sorvane::assembly
