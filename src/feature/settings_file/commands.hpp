#pragma once
// "settings_file_start" and "settings_file_reveal", and the feature's
// registration.

#include "feature/settings_file/runtime.hpp"
#include "lib/registry/feature_registry.hpp"

namespace sorvane::settings_file {

// Null while `expected_user_id` is not the signed-in user; otherwise
// starts the user's runner and gives the user's last report, if any.
Awaitable<std::expected<std::optional<SettingsApplyReport>, cmd_ctx::CmdError>> settings_file_start(
    platform::Shell& app, std::shared_ptr<SettingsRuntime> rt, std::string expected_user_id);

// Brings the file up to date under the file lock, starts the runner and
// opens the file's folder.
Awaitable<std::expected<void, cmd_ctx::CmdError>> settings_file_reveal(platform::Shell& app,
                                                                       std::shared_ptr<SettingsRuntime> rt,
                                                                       std::string expected_user_id);

// The process state (with the stand-ins of the stores other features own)
// and the two commands.
void register_settings_file(registry::Feature& f);

}  // namespace sorvane::settings_file
