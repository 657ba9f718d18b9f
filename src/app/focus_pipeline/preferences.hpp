#pragma once
// What the screenshot gate and the logout teardown use of the account's
// preferences cache. The user feature owns the cache and registers it as this
// interface.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::focus_pipeline {

// One application's settings; these defaults when it has no entry.
struct AppSetting {
  bool allow_screenshot = true;
  bool is_blacklisted = false;
  std::optional<std::string> theme_color;
  bool operator==(const AppSetting&) const = default;
};

class PreferencesCache {
 public:
  virtual ~PreferencesCache() = default;

  // By the ASCII-lower-cased bundle id, under the map's asynchronous read
  // lock; the defaults when there is no entry.
  virtual boost::asio::awaitable<AppSetting> get_cached_app_setting(std::string_view bundle_id) = 0;

  // The logout teardown's reset, in its order: under the preferences write
  // lock the default preferences and a fresh empty settings map (its
  // generation raised, its loaded flag cleared); then the hidden-application
  // intervals emptied under their own write lock (loaded flag cleared,
  // generation raised).
  virtual boost::asio::awaitable<void> reset_preferences_and_app_settings() = 0;
  virtual boost::asio::awaitable<void> reset_hidden_intervals() = 0;
};

}  // namespace sorvane::focus_pipeline
