#pragma once
// The signed-in account's preferences in memory, for the readers that run
// on every sample and screenshot and must never reach the database: the
// preferences record, the per-application settings, the hidden-application
// intervals and the app group index. One per process; post-login loading
// fills it, the commands and the sync keep it current, logout resets it.
//
// Every write goes through the commit gate of the session it works for, so
// nothing fetched or changed for one sign-in lands after the next began.
// Writers of one kind serialise their whole read-modify-write (database
// writes and service calls included) on the writer lock of their kind.
// Lock order, for every task: hidden_intervals_writer, app_settings_writer,
// then the preferences record, then the application state, then the group
// index; user_preferences_writer is never held with the other two writer
// locks and comes before the record and the application state.

#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/focus_pipeline/preferences.hpp"
#include "app/mod/lease_registry.hpp"
#include "feature/user/app_groups/groups.hpp"
#include "feature/user/hidden_interval.hpp"
#include "feature/user/model.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/rwlock.hpp"

namespace sorvane::user {

template <class T>
using Awaitable = boost::asio::awaitable<T>;
using session::SessionCommitGate;

struct AppSettingsState {
  std::vector<BlacklistInterval> hidden_intervals;  // by bundle id (bytes), then start
  AppSettingsMap settings;                          // by ASCII-lower-cased bundle id
  std::uint64_t revision = 0;                       // raised by every change; guards pulls
  bool loaded = false;
};

enum class AppSettingCacheResult : std::uint8_t { applied, invalid_interval_scope, session_changed };

// What a guarded pull of the settings did.
struct PullOutcome {
  bool committed = false;
  bool changed = false;
  // Not published because the state changed while the pull was out (as
  // opposed to a session that ended).
  bool overtaken = false;
};

class PreferencesCache final : public focus_pipeline::PreferencesCache {
 public:
  PreferencesCache();

  // ---- Readers: a copy taken under a short read hold --------------------
  Awaitable<UserPreferences> cached_user_preferences();
  Awaitable<LocalAppSetting> get_cached_app_setting(std::string_view bundle_id) override;
  Awaitable<AppSettingsMap> cached_app_settings_map();
  Awaitable<std::vector<BlacklistInterval>> cached_hidden_intervals();
  Awaitable<bool> app_settings_cache_loaded();
  Awaitable<std::uint64_t> app_settings_revision();
  // Intervals recorded under a group's primary count for the whole group.
  Awaitable<HiddenIntervals> cached_hidden_intervals_by_group();
  // The counted whitelist entries, then the other members of their groups.
  Awaitable<std::vector<std::string>> effective_focus_app_whitelist();
  Awaitable<bool> is_focus_app_whitelisted(std::string_view bundle_id);
  std::shared_ptr<const AppGroupIndex> app_groups() const;
  // Raised whenever an input of the effective whitelist changes.
  std::uint64_t whitelist_revision() const { return whitelist_revision_.load(); }
  // Raised by every store of the preferences record: a pull that read it
  // before its request publishes only while it has not moved.
  std::uint64_t preferences_revision() const { return preferences_revision_.load(); }
  bool room_interactions_changed() const { return room_interactions_changed_.load(); }
  // Clears the flag and gives what it was.
  bool take_room_interactions_changed() { return room_interactions_changed_.exchange(false); }

  // ---- Writer locks: held across a whole read-modify-write ---------------
  Awaitable<async::MutexGuard> lock_app_settings_writer() { return app_settings_writer_.lock(); }
  Awaitable<async::MutexGuard> lock_user_preferences_writer() { return user_preferences_writer_.lock(); }
  Awaitable<async::MutexGuard> lock_hidden_intervals_writer() { return hidden_intervals_writer_.lock(); }

  // ---- Writers, each through the gate; false when the gate refused ----------
  Awaitable<bool> cache_user_preferences(UserPreferences preferences, SessionCommitGate gate);
  // The same for a pull: not stored, and reported as overtaken, when the
  // record was stored since `revision_before`.
  Awaitable<PullOutcome> cache_pulled_user_preferences(std::uint64_t revision_before, UserPreferences preferences,
                                                       SessionCommitGate gate);
  // A local change of receive_room_interactions (the record and the flag).
  Awaitable<bool> cache_local_room_interactions(UserPreferences preferences, SessionCommitGate gate);
  // A missing entry is inserted whole; an existing one takes the named values.
  Awaitable<bool> store_cached_app_setting(std::string bundle_id, LocalAppSetting setting,
                                           SessionCommitGate gate, bool set_allow_screenshot,
                                           bool set_is_blacklisted, bool set_theme_color);
  // One application's hidden flag and its whole interval set.
  Awaitable<AppSettingCacheResult> cache_app_setting(std::string bundle_id, std::vector<BlacklistInterval> intervals,
                                                     LocalAppSetting setting, SessionCommitGate gate);
  // Swaps in an index of `groups`; plain, for use inside a gate action.
  void cache_app_groups(AppIdentityGroups groups);

  // ---- Loading ---------------------------------------------------------------
  // The locally stored values, as read (the intervals are not re-sorted).
  Awaitable<bool> publish_preferences_cache(UserPreferences preferences, std::vector<BlacklistInterval> intervals,
                                            AppSettingsMap settings, SessionCommitGate gate);
  // The mirror's intervals; the settings and the loaded flag stay.
  Awaitable<bool> publish_hidden_intervals(std::vector<BlacklistInterval> intervals, SessionCommitGate gate);
  // A pull's settings and intervals, only while the state is still at
  // `revision_before`. `kept`: the rows with an unsent change, whose local
  // values win over the pulled ones.
  Awaitable<PullOutcome> publish_pulled_app_settings(std::uint64_t revision_before, AppSettingsMap settings,
                                                     std::vector<BlacklistInterval> intervals,
                                                     AppSettingsMap kept,
                                                     SessionCommitGate gate);

  // ---- Logout: the defaults, an empty index, empty application state --------
  Awaitable<void> reset_preferences_and_app_settings() override;
  Awaitable<void> reset_hidden_intervals() override;

 private:
  async::RwLock preferences_lock_;
  UserPreferences preferences_;
  std::atomic<std::uint64_t> whitelist_revision_{0};
  std::atomic<std::uint64_t> preferences_revision_{0};
  async::RwLock app_lock_;
  AppSettingsState app_;
  async::Mutex app_settings_writer_;
  async::Mutex user_preferences_writer_;
  async::Mutex hidden_intervals_writer_;
  std::atomic<bool> room_interactions_changed_{false};
  mutable std::shared_mutex groups_mutex_;
  std::shared_ptr<const AppGroupIndex> groups_;
};

}  // namespace sorvane::user
