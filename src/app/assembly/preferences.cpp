#include "app/assembly/preferences.hpp"

#include <algorithm>
#include <utility>

#include "feature/focus/db/visibility/hidden_intervals.hpp"
#include "kernel/json/text.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/transport/transport.hpp"
#include "kernel/transport/unary_call.hpp"
#include "platform/shell/shell.hpp"
#include "sorvane/v1/user_service.pb.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;

namespace {

RefreshFailure transport_failure(const transport::TransportError& e) {
  return {"传输错: " + e.text(), "Transport(" + e.text() + ")"};
}

// Lower-cased, duplicates removed, first place kept.
std::vector<std::string> normalised_whitelist(std::vector<std::string> ids) {
  std::vector<std::string> out;
  for (std::string& id : ids) {
    std::string lowered = text::ascii_lowercase(std::move(id));
    if (std::ranges::find(out, lowered) == out.end()) out.push_back(std::move(lowered));
  }
  return out;
}

class StandInPreferences final : public AccountPreferencesCache {
 public:
  asio::awaitable<focus_pipeline::AppSetting> get_cached_app_setting(std::string_view bundle_id) override {
    const std::string key = text::ascii_lowercase(std::string(bundle_id));
    auto read = co_await settings_lock_.read();
    auto it = settings_.find(key);
    co_return it == settings_.end() ? focus_pipeline::AppSetting{} : it->second;
  }
  asio::awaitable<void> reset_preferences_and_app_settings() override {
    auto write = co_await preferences_lock_.write();
    preferences_ = default_user_preferences();
    auto settings = co_await settings_lock_.write();
    settings_.clear();
    ++settings_counter_;
    loaded_ = false;
  }
  asio::awaitable<void> reset_hidden_intervals() override {
    auto write = co_await settings_lock_.write();
    intervals_.clear();
    ++settings_counter_;
  }

  asio::awaitable<bool> publish_local(UserPreferences preferences, AppSettingsMap settings,
                                      std::vector<BlacklistInterval> intervals,
                                      const session::SessionCommitGate& gate) override {
    focus::db::sort_hidden_intervals(intervals);
    auto prefs = co_await preferences_lock_.write();
    auto apps = co_await settings_lock_.write();
    co_return gate.run_if_current([&] {
      preferences_ = std::move(preferences);
      settings_ = std::move(settings);
      intervals_ = std::move(intervals);
      loaded_ = true;
      ++settings_counter_;
    });
  }

  asio::awaitable<std::expected<bool, std::string>> install_app_identity_groups(
      std::optional<std::string> groups_json, const session::SessionCommitGate& gate) override {
    if (groups_json) {
      auto parsed = json::parse(*groups_json);
      if (!parsed) co_return std::unexpected(parsed.error().text());
    }
    auto write = co_await preferences_lock_.write();
    co_return gate.run_if_current([&] { groups_ = std::move(groups_json); });
  }

  asio::awaitable<bool> publish_hidden_intervals(std::vector<BlacklistInterval> intervals,
                                                 const session::SessionCommitGate& gate) override {
    focus::db::sort_hidden_intervals(intervals);
    auto write = co_await settings_lock_.write();
    co_return gate.run_if_current([&] {
      intervals_ = std::move(intervals);
      ++settings_counter_;
    });
  }

  asio::awaitable<std::expected<bool, RefreshFailure>> refresh_from_server(
      std::string access_token, Transport transport, const session::SessionCommitGate& gate) override {
    auto reply = co_await transport::unary_call<v1::UserService::GetPreferences>(transport, {}, access_token);
    if (!reply) co_return std::unexpected(transport_failure(reply.error()));
    if (!reply->preferences) co_return std::unexpected(RefreshFailure{"服务端返空 preferences（接线 bug）", "EmptyPreferences"});
    v1::UserPreferences& p = *reply->preferences;
    UserPreferences converted{normalised_whitelist(std::move(p.focus_app_whitelist)),
                              p.focus_app_limit,
                              p.afk_threshold_seconds,
                              std::move(p.time_zone),
                              p.notify_pomodoro_complete,
                              p.notify_daily_summary,
                              p.notify_focus_app_switch,
                              p.receive_room_interactions};
    auto write = co_await preferences_lock_.write();
    co_return gate.run_if_current([&] { preferences_ = std::move(converted); });
  }

  asio::awaitable<UserPreferences> cached_user_preferences() override {
    auto read = co_await preferences_lock_.read();
    co_return preferences_;
  }

  asio::awaitable<async::MutexGuard> lock_hidden_intervals_writer() override {
    co_return co_await writer_->lock();
  }

  asio::awaitable<std::expected<AppSettingsRefresh, RefreshFailure>> refresh_app_settings(
      Transport transport, std::string access_token, const session::SessionCommitGate& gate) override {
    std::uint64_t counter;
    {
      auto read = co_await settings_lock_.read();
      counter = settings_counter_;
    }
    auto reply = co_await transport::unary_call<v1::UserService::ListAppSettings>(transport, {}, access_token);
    if (!reply) co_return std::unexpected(transport_failure(reply.error()));
    std::vector<BlacklistInterval> intervals;
    for (v1::AppBlacklistInterval& raw : reply->blacklist_intervals) {
      auto interval = user::hidden_interval_from_proto(std::move(raw));
      if (!interval) co_return std::unexpected(RefreshFailure{interval.error().text(), "InvalidBlacklistInterval"});
      if (interval->hidden_until_ms == interval->hidden_from_ms) continue;
      intervals.push_back(std::move(*interval));
    }
    focus::db::sort_hidden_intervals(intervals);
    AppSettingsMap settings;
    for (v1::AppSetting& s : reply->app_settings) {
      settings[text::ascii_lowercase(std::move(s.bundle_id))] = {s.allow_screenshot, s.is_blacklisted,
                                                                 std::move(s.theme_color)};
    }
    auto write = co_await settings_lock_.write();
    AppSettingsRefresh out;
    if (settings_counter_ != counter) co_return out;
    out.committed = gate.run_if_current([&] {
      out.changed = settings != settings_ || intervals != intervals_;
      settings_ = std::move(settings);
      intervals_ = std::move(intervals);
      loaded_ = true;
      ++settings_counter_;
    });
    co_return out;
  }

  asio::awaitable<std::vector<BlacklistInterval>> cached_hidden_intervals() override {
    auto read = co_await settings_lock_.read();
    co_return intervals_;
  }
  asio::awaitable<AppSettingsMap> cached_app_settings_map() override {
    auto read = co_await settings_lock_.read();
    co_return settings_;
  }

  // The account-level reconciliation and the local-first push are the
  // preferences feature's: nothing changes here.
  asio::awaitable<std::expected<bool, std::string>> refresh_account_preferences(Transport, db::Pool,
                                                                                const session::SessionCommitGate&,
                                                                                std::string) override {
    co_return false;
  }
  asio::awaitable<std::expected<bool, std::string>> sync_local_first_settings(Transport, db::Pool,
                                                                              const session::SessionCommitGate&,
                                                                              std::string) override {
    co_return false;
  }

  asio::awaitable<bool> is_focus_app_whitelisted(std::string_view bundle_id) override {
    const std::string key = text::ascii_lowercase(std::string(bundle_id));
    auto read = co_await preferences_lock_.read();
    const auto limit = static_cast<std::size_t>(std::clamp(preferences_.focus_app_limit, 4, 8));
    const auto& list = preferences_.focus_app_whitelist;
    co_return std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(limit, list.size())), key) !=
        list.begin() + static_cast<std::ptrdiff_t>(std::min(limit, list.size()));
  }

 private:
  async::RwLock preferences_lock_;
  UserPreferences preferences_;
  std::optional<std::string> groups_;
  async::RwLock settings_lock_;
  AppSettingsMap settings_;
  std::vector<BlacklistInterval> intervals_;
  std::uint64_t settings_counter_ = 0;
  bool loaded_ = false;
  std::shared_ptr<async::Mutex> writer_ = std::make_shared<async::Mutex>();
};

}  // namespace

std::shared_ptr<AccountPreferencesCache> new_stand_in_preferences() { return std::make_shared<StandInPreferences>(); }

std::shared_ptr<AccountPreferencesCache> account_preferences(platform::Shell& app,
                                                             const std::shared_ptr<AccountPreferencesCache>& fallback) {
  if (auto registered = std::dynamic_pointer_cast<AccountPreferencesCache>(
          app.states().try_get<focus_pipeline::PreferencesCache>())) {
    return registered;
  }
  return fallback;
}

}  // namespace sorvane::assembly
