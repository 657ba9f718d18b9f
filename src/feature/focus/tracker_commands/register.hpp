#pragma once
// The focus tracker's commands.
#include <memory>

#include "feature/focus/tracker_commands/app_group_ai.hpp"
#include "lib/registry/feature_registry.hpp"

namespace sorvane::focus {

// What the suggestion reads in the other features; until they are wired,
// a stand-in with no focus context (every suggestion is "not_ready").
void set_app_group_ai_ports(std::shared_ptr<AppGroupAiPorts> ports);

// The trimmed bundle id of 1 to 512 bytes, or the "invalid_argument" error.
std::expected<std::string, CommandError> checked_bundle_id(std::string_view bundle_id);

void register_focus_tracker(registry::Feature& f);

}  // namespace sorvane::focus
