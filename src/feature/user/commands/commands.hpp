#pragma once
// The user feature's command bodies. The pages reach them through the
// command table (register.hpp); the settings file and the import of the
// previous version's data await some of them directly.
//
// The writes follow one pattern. The command holds its writer lock. With
// the row clean and the service answering, the service's answer is stored
// clean. With the row already dirty, or the service unreachable, the change
// is applied to the row (dirty) and the cache, and the sync carries it to
// the service later. A refusal by the service changes nothing.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feature/auth/auth_user.hpp"
#include "feature/user/app_groups/groups.hpp"
#include "feature/user/commands/context.hpp"
#include "feature/user/model.hpp"

namespace sorvane::user {

Awaitable<std::expected<auth::AuthUserDto, CmdError>> user_update_profile(std::shared_ptr<UserContextSlot> slot,
                                                                          UpdateProfileArgs args);

// The cached record while the local row holds an unsent change or the
// service cannot be reached; else the service's, cached. With
// `refresh_focus_capacity` the account preferences are reconciled first.
Awaitable<std::expected<UserPreferences, CmdError>> get_user_preferences(const UserContextSlot& slot,
                                                                         bool refresh_focus_capacity = false);
Awaitable<std::expected<UserPreferences, CmdError>> user_get_preferences(std::shared_ptr<UserContextSlot> slot,
                                                                         std::optional<bool> refresh_focus_capacity);

// `icons` may be null (nothing is queued then).
Awaitable<std::expected<UserPreferences, CmdError>> update_user_preferences(platform::Shell& app,
                                                                            UpdatePreferencesArgs args,
                                                                            const UserContextSlot& slot,
                                                                            std::shared_ptr<IconStateSlot> icons);
Awaitable<std::expected<UserPreferences, CmdError>> user_update_preferences(platform::Shell& app,
                                                                            UpdatePreferencesArgs args,
                                                                            std::shared_ptr<UserContextSlot> slot,
                                                                            std::shared_ptr<IconStateSlot> icons);

// The applications a whitelist update adds: entries of the new whitelist
// that the request named with the same bytes, the previous one lacked, and
// that are plausible bundle ids; each once, in the new whitelist's order.
std::vector<std::string> newly_whitelisted_bundle_ids(const std::vector<std::string>& previous,
                                                      const std::optional<std::vector<std::string>>& requested,
                                                      const std::vector<std::string>& now);

Awaitable<std::expected<AppSettingEntry, CmdError>> app_settings_upsert(platform::Shell& app,
                                                                        std::shared_ptr<UserContextSlot> slot,
                                                                        UpsertAppSettingArgs args);
Awaitable<std::expected<std::vector<AppSettingEntry>, CmdError>> app_settings_list(
    std::shared_ptr<UserContextSlot> slot);
// The cached settings sorted by bundle id, or none while not loaded.
Awaitable<std::optional<std::vector<AppSettingEntry>>> cached_app_settings_list(PreferencesCache& cache);
Awaitable<std::expected<AppSettingEntry, CmdError>> app_settings_set_blacklisted(platform::Shell& app,
                                                                                 std::shared_ptr<UserContextSlot> slot,
                                                                                 SetBlacklistedArgs args);

Awaitable<std::expected<AppIdentityGroups, CmdError>> user_app_groups_get(std::shared_ptr<UserContextSlot> slot);
Awaitable<std::expected<AppIdentityGroups, CmdError>> user_app_groups_set(std::shared_ptr<UserContextSlot> slot,
                                                                          AppIdentityGroups groups);
Awaitable<std::expected<std::vector<std::string>, CmdError>> user_pinned_rooms_get(
    std::shared_ptr<UserContextSlot> slot);
Awaitable<std::expected<std::vector<std::string>, CmdError>> user_pinned_rooms_set(
    std::shared_ptr<UserContextSlot> slot, std::vector<std::string> room_ids);

}  // namespace sorvane::user
