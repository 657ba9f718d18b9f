#pragma once
// What the assembly uses of the account's preferences cache at sign-in and in
// its periodic refreshes. The cache is the preferences feature's: it
// implements this interface (which extends the one the screenshot gate and
// the teardown use) and registers it as focus_pipeline::PreferencesCache.
// While no registered cache implements it, the assembly keeps a stand-in of
// its own that holds the values in memory and asks the service for the
// preferences and the application settings.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/focus_pipeline/preferences.hpp"
#include "app/mod/lease_registry.hpp"
#include "feature/user/hidden_interval.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/rwlock.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::platform {
class Shell;
}
namespace sorvane::transport {
class HttpAuthTransport;
}

namespace sorvane::assembly {

using user::BlacklistInterval;

struct UserPreferences {
  std::vector<std::string> focus_app_whitelist;
  std::int32_t focus_app_limit = 4;
  std::int32_t afk_threshold_seconds = 30;
  std::string time_zone = "Asia/Shanghai";
  bool notify_pomodoro_complete = true;
  bool notify_daily_summary = true;
  bool notify_focus_app_switch = false;
  bool receive_room_interactions = true;
  bool operator==(const UserPreferences&) const = default;
};

// The defaults an account without a row gets.
inline UserPreferences default_user_preferences() { return {}; }

// By lower-case bundle id.
using AppSettingsMap = std::map<std::string, focus_pipeline::AppSetting, std::less<>>;

// A failed refresh: its display text and its debug form (the variant).
struct RefreshFailure {
  std::string display;
  std::string debug;
};

struct AppSettingsRefresh {
  bool committed = false;  // stored in the cache
  bool changed = false;    // the settings or the intervals differ from before
};

class AccountPreferencesCache : public focus_pipeline::PreferencesCache {
 public:
  using Transport = std::shared_ptr<transport::HttpAuthTransport>;

  // Replaces the preferences, the settings and the intervals as one action
  // through the gate, marks the settings loaded; whether it ran.
  virtual boost::asio::awaitable<bool> publish_local(UserPreferences preferences, AppSettingsMap settings,
                                                     std::vector<BlacklistInterval> intervals,
                                                     const session::SessionCommitGate& gate) = 0;
  // The stored groups (none: no row) through the gate; whether it ran, or
  // why the text does not decode.
  virtual boost::asio::awaitable<std::expected<bool, std::string>> install_app_identity_groups(
      std::optional<std::string> groups_json, const session::SessionCommitGate& gate) = 0;
  virtual boost::asio::awaitable<bool> publish_hidden_intervals(std::vector<BlacklistInterval> intervals,
                                                                const session::SessionCommitGate& gate) = 0;
  // GetPreferences; whether they were stored.
  virtual boost::asio::awaitable<std::expected<bool, RefreshFailure>> refresh_from_server(
      std::string access_token, Transport transport, const session::SessionCommitGate& gate) = 0;
  virtual boost::asio::awaitable<UserPreferences> cached_user_preferences() = 0;
  // Held by every rewrite of the hidden intervals.
  virtual boost::asio::awaitable<async::MutexGuard> lock_hidden_intervals_writer() = 0;
  // ListAppSettings; the reply is dropped unless the session is current and
  // the settings did not change meanwhile.
  virtual boost::asio::awaitable<std::expected<AppSettingsRefresh, RefreshFailure>> refresh_app_settings(
      Transport transport, std::string access_token, const session::SessionCommitGate& gate) = 0;
  virtual boost::asio::awaitable<std::vector<BlacklistInterval>> cached_hidden_intervals() = 0;
  virtual boost::asio::awaitable<AppSettingsMap> cached_app_settings_map() = 0;
  // Whether the cached preferences changed, or an error text.
  virtual boost::asio::awaitable<std::expected<bool, std::string>> refresh_account_preferences(
      Transport transport, db::Pool pool, const session::SessionCommitGate& gate, std::string access_token) = 0;
  // Whether the per-application settings changed, or an error text.
  virtual boost::asio::awaitable<std::expected<bool, std::string>> sync_local_first_settings(
      Transport transport, db::Pool pool, const session::SessionCommitGate& gate, std::string access_token) = 0;
  virtual boost::asio::awaitable<bool> is_focus_app_whitelisted(std::string_view bundle_id) = 0;
};

// The stand-in; registered nowhere.
std::shared_ptr<AccountPreferencesCache> new_stand_in_preferences();

// The registered cache when it implements the interface, else `fallback`.
std::shared_ptr<AccountPreferencesCache> account_preferences(platform::Shell& app,
                                                             const std::shared_ptr<AccountPreferencesCache>& fallback);

}  // namespace sorvane::assembly
