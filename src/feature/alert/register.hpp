#pragma once

#include "lib/registry/feature_registry.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::platform {
class Shell;
}

namespace sorvane::alert {

// The alert commands.
void register_alert(registry::Feature& f);

// The alert step of setup: registers the process's AlertState with the
// desktop's services (a state registered earlier, as tests do, is kept),
// then deletes the leftover folder "sounds" in the program's "cache" on the
// blocking pool. Nothing is loaded; the alert thread starts with the first
// request.
void init_alert_state(platform::Shell& app, const registry::SetupInputs& inputs);

// Deletes "cache/sounds" of the program's folder, following no link; every
// failure is ignored.
void delete_sound_cache(const std::optional<std::filesystem::path>& app_dir);

// Desktop notices: a text of the caller's, and the notice that the local
// data file was damaged and replaced (in the interface language). Nothing,
// or the notification service's failure. Blocking.
std::expected<void, std::string> show_notice(platform::Shell& app, std::string_view text);
std::expected<void, std::string> show_damaged_data_notice(platform::Shell& app);

}  // namespace sorvane::alert
