#include "feature/user/preferences/cache.hpp"

#include <mutex>

#include "feature/focus/db/visibility/hidden_intervals.hpp"
#include "kernel/text/ascii_case.hpp"

namespace sorvane::user {

PreferencesCache::PreferencesCache() : groups_(std::make_shared<const AppGroupIndex>()) {}

Awaitable<UserPreferences> PreferencesCache::cached_user_preferences() {
  auto read = co_await preferences_lock_.read();
  co_return preferences_;
}

Awaitable<LocalAppSetting> PreferencesCache::get_cached_app_setting(std::string_view bundle_id) {
  std::string key = text::ascii_lowercase(std::string(bundle_id));
  auto read = co_await app_lock_.read();
  auto it = app_.settings.find(key);
  co_return it == app_.settings.end() ? LocalAppSetting{} : it->second;
}

Awaitable<AppSettingsMap> PreferencesCache::cached_app_settings_map() {
  auto read = co_await app_lock_.read();
  co_return app_.settings;
}

Awaitable<std::vector<BlacklistInterval>> PreferencesCache::cached_hidden_intervals() {
  auto read = co_await app_lock_.read();
  co_return app_.hidden_intervals;
}

Awaitable<bool> PreferencesCache::app_settings_cache_loaded() {
  auto read = co_await app_lock_.read();
  co_return app_.loaded;
}

Awaitable<std::uint64_t> PreferencesCache::app_settings_revision() {
  auto read = co_await app_lock_.read();
  co_return app_.revision;
}

std::shared_ptr<const AppGroupIndex> PreferencesCache::app_groups() const {
  std::shared_lock lock(groups_mutex_);
  return groups_;
}

Awaitable<HiddenIntervals> PreferencesCache::cached_hidden_intervals_by_group() {
  std::vector<BlacklistInterval> intervals = co_await cached_hidden_intervals();
  co_return expand_hidden_intervals_over_groups(std::move(intervals), *app_groups());
}

Awaitable<std::vector<std::string>> PreferencesCache::effective_focus_app_whitelist() {
  std::vector<std::string> counted;
  {
    auto read = co_await preferences_lock_.read();
    const auto n = counted_whitelist_entries(preferences_);
    counted.assign(preferences_.focus_app_whitelist.begin(),
                   preferences_.focus_app_whitelist.begin() + static_cast<std::ptrdiff_t>(n));
  }
  co_return expand_bundle_ids_by_groups(*app_groups(), counted);
}

Awaitable<bool> PreferencesCache::is_focus_app_whitelisted(std::string_view bundle_id) {
  const auto groups = app_groups();
  auto read = co_await preferences_lock_.read();
  const auto n = counted_whitelist_entries(preferences_);
  co_return whitelist_matches_bundle(*groups, std::span(preferences_.focus_app_whitelist.data(), n), bundle_id);
}

Awaitable<bool> PreferencesCache::cache_user_preferences(UserPreferences preferences, SessionCommitGate gate) {
  auto write = co_await preferences_lock_.write();
  co_return gate.run_if_current([&] {
    preferences_ = std::move(preferences);
    whitelist_revision_.fetch_add(1);
    preferences_revision_.fetch_add(1);
  });
}

Awaitable<PullOutcome> PreferencesCache::cache_pulled_user_preferences(std::uint64_t revision_before,
                                                                      UserPreferences preferences,
                                                                      SessionCommitGate gate) {
  auto write = co_await preferences_lock_.write();
  if (preferences_revision_.load() != revision_before) co_return PullOutcome{false, false, true};
  PullOutcome out;
  out.committed = gate.run_if_current([&] {
    out.changed = preferences != preferences_;
    preferences_ = std::move(preferences);
    whitelist_revision_.fetch_add(1);
    preferences_revision_.fetch_add(1);
  });
  co_return out;
}

Awaitable<bool> PreferencesCache::cache_local_room_interactions(UserPreferences preferences,
                                                               SessionCommitGate gate) {
  auto write = co_await preferences_lock_.write();
  co_return gate.run_if_current([&] {
    const bool whitelist_moved = preferences.focus_app_whitelist != preferences_.focus_app_whitelist ||
                                 preferences.focus_app_limit != preferences_.focus_app_limit;
    preferences_ = std::move(preferences);
    if (whitelist_moved) whitelist_revision_.fetch_add(1);
    preferences_revision_.fetch_add(1);
    room_interactions_changed_.store(true);
  });
}

Awaitable<bool> PreferencesCache::store_cached_app_setting(std::string bundle_id, LocalAppSetting setting,
                                                           SessionCommitGate gate, bool set_allow_screenshot,
                                                           bool set_is_blacklisted, bool set_theme_color) {
  auto write = co_await app_lock_.write();
  co_return gate.run_if_current([&] {
    std::string key = text::ascii_lowercase(std::move(bundle_id));
    auto it = app_.settings.find(key);
    if (it == app_.settings.end()) {
      app_.settings.emplace(std::move(key), std::move(setting));
    } else {
      if (set_allow_screenshot) it->second.allow_screenshot = setting.allow_screenshot;
      if (set_is_blacklisted) it->second.is_blacklisted = setting.is_blacklisted;
      if (set_theme_color) it->second.theme_color = std::move(setting.theme_color);
    }
    app_.loaded = true;
    ++app_.revision;
  });
}

Awaitable<AppSettingCacheResult> PreferencesCache::cache_app_setting(std::string bundle_id,
                                                                     std::vector<BlacklistInterval> intervals,
                                                                     LocalAppSetting setting,
                                                                     SessionCommitGate gate) {
  std::string key = text::ascii_lowercase(std::move(bundle_id));
  for (const BlacklistInterval& i : intervals) {
    if (i.bundle_id != key) co_return AppSettingCacheResult::invalid_interval_scope;
  }
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const BlacklistInterval& a, const BlacklistInterval& b) { return a.hidden_from_ms < b.hidden_from_ms; });
  auto write = co_await app_lock_.write();
  const bool ran = gate.run_if_current([&] {
    if (auto it = app_.settings.find(key); it != app_.settings.end()) {
      it->second.is_blacklisted = setting.is_blacklisted;
    } else {
      app_.settings.emplace(key, std::move(setting));
    }
    std::erase_if(app_.hidden_intervals, [&](const BlacklistInterval& i) { return i.bundle_id == key; });
    app_.hidden_intervals.insert(app_.hidden_intervals.end(), std::make_move_iterator(intervals.begin()),
                                 std::make_move_iterator(intervals.end()));
    focus::db::sort_hidden_intervals(app_.hidden_intervals);
    app_.loaded = true;
    ++app_.revision;
  });
  co_return ran ? AppSettingCacheResult::applied : AppSettingCacheResult::session_changed;
}

void PreferencesCache::cache_app_groups(AppIdentityGroups groups) {
  auto index = std::make_shared<const AppGroupIndex>(build_app_group_index(std::move(groups)));
  {
    std::unique_lock lock(groups_mutex_);
    groups_.swap(index);
  }
  whitelist_revision_.fetch_add(1);
  // The replaced index goes here, outside the lock, unless a reader still holds it.
}

Awaitable<bool> PreferencesCache::publish_preferences_cache(UserPreferences preferences,
                                                            std::vector<BlacklistInterval> intervals,
                                                            AppSettingsMap settings, SessionCommitGate gate) {
  auto prefs_write = co_await preferences_lock_.write();
  auto app_write = co_await app_lock_.write();
  co_return gate.run_if_current([&] {
    preferences_ = std::move(preferences);
    whitelist_revision_.fetch_add(1);
    preferences_revision_.fetch_add(1);
    room_interactions_changed_.store(false);
    app_.settings = std::move(settings);
    app_.hidden_intervals = std::move(intervals);
    app_.loaded = true;
    ++app_.revision;
  });
}

Awaitable<bool> PreferencesCache::publish_hidden_intervals(std::vector<BlacklistInterval> intervals,
                                                           SessionCommitGate gate) {
  focus::db::sort_hidden_intervals(intervals);
  auto write = co_await app_lock_.write();
  co_return gate.run_if_current([&] {
    app_.hidden_intervals = std::move(intervals);
    ++app_.revision;
  });
}

Awaitable<PullOutcome> PreferencesCache::publish_pulled_app_settings(std::uint64_t revision_before,
                                                                     AppSettingsMap settings,
                                                                     std::vector<BlacklistInterval> intervals,
                                                                     AppSettingsMap kept,
                                                                     SessionCommitGate gate) {
  auto write = co_await app_lock_.write();
  if (app_.revision != revision_before) co_return PullOutcome{false, false, true};
  PullOutcome out;
  out.committed = gate.run_if_current([&] {
    // Rows with an unsent change win on this device.
    for (auto& [bundle, setting] : kept) settings.insert_or_assign(text::ascii_lowercase(bundle), std::move(setting));
    out.changed = settings != app_.settings || intervals != app_.hidden_intervals;
    app_.settings = std::move(settings);
    app_.hidden_intervals = std::move(intervals);
    app_.loaded = true;
    ++app_.revision;
  });
  co_return out;
}

Awaitable<void> PreferencesCache::reset_preferences_and_app_settings() {
  {
    auto write = co_await preferences_lock_.write();
    preferences_ = default_user_preferences();
    preferences_revision_.fetch_add(1);
    {
      std::unique_lock lock(groups_mutex_);
      groups_ = std::make_shared<const AppGroupIndex>();
    }
    whitelist_revision_.fetch_add(1);
    room_interactions_changed_.store(false);
  }
  auto write = co_await app_lock_.write();
  app_.settings.clear();
  app_.hidden_intervals.clear();
  app_.loaded = false;
  ++app_.revision;
}

Awaitable<void> PreferencesCache::reset_hidden_intervals() {
  // Emptied with the settings, in the same hold.
  co_return;
}

}  // namespace sorvane::user
