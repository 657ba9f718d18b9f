#pragma once
// The four settings groups, one per store, behind one interface: reading
// the current values (the snapshot), planning what a file changes, and
// handing a group's changed keys to its store.

#include "feature/settings_file/schema.hpp"
#include "feature/settings_file/stores.hpp"
#include "kernel/async/blocking.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sorvane::config {
class ConfigFile;
}

namespace sorvane::settings_file {

class SettingsGroupAdapter {
 public:
  virtual ~SettingsGroupAdapter() = default;
  virtual SettingsGroup group() const = 0;
  // Every key of the group with the store's value, or why the store cannot
  // be read.
  virtual Awaitable<std::expected<SettingsValues, std::string>> read(const std::string& user_id) = 0;
  // Writes the keys the file changed. The group reads its store again
  // first, so keys the file did not change keep what the store holds now
  // (a change from the pages since the snapshot stays).
  virtual Awaitable<std::expected<void, std::string>> write(const std::string& user_id,
                                                            const SettingsValues& changed) = 0;
};

using SessionCheck = std::function<Awaitable<bool>(const std::string& user_id)>;

std::unique_ptr<SettingsGroupAdapter> appearance_group(std::shared_ptr<config::ConfigFile> file,
                                                       async::BlockingPool blocking);
std::unique_ptr<SettingsGroupAdapter> calendar_group(std::shared_ptr<CalendarStore> store);
std::unique_ptr<SettingsGroupAdapter> pomodoro_group(std::shared_ptr<PomodoroStore> store);
std::unique_ptr<SettingsGroupAdapter> account_notifications_group(std::shared_ptr<AccountPreferencesStore> store,
                                                                  SessionCheck session_user_matches);

// In group order, one each.
using SettingsGroups = std::vector<std::unique_ptr<SettingsGroupAdapter>>;

using SettingsSnapshot = SettingsValues;

struct SettingsPlan {
  std::vector<std::string> unavailable;                  // changed keys whose group could not be read
  std::map<SettingsGroup, SettingsValues> groups;        // the group's keys, the file's values where changed
};

struct ApplyOutcome {
  std::uint32_t applied = 0;
  std::vector<SettingsError> errors;
};

// Groups that fail to read are left out whole.
Awaitable<SettingsSnapshot> snapshot_settings(SettingsGroups& groups, const std::string& user_id);

SettingsPlan plan_settings_changes(const SettingsValues& file, const std::optional<SettingsValues>& baseline,
                                   const SettingsSnapshot& snapshot);

// The keys of the group, in schema order, that both maps hold with
// different values.
std::vector<std::string> changed_group_keys(SettingsGroup group, const SettingsValues& planned,
                                            const SettingsSnapshot& snapshot);

Awaitable<ApplyOutcome> apply_settings_plan(SettingsGroups& groups, const std::string& user_id,
                                            const SettingsPlan& plan, const SettingsSnapshot& snapshot,
                                            UiLanguage language);

// A planned whole number as an unsigned 32-bit count: below 0 (or not a
// number) 0, above the range its top, fractions dropped.
std::uint32_t to_count(double x);

}  // namespace sorvane::settings_file
