#pragma once
// The registration stage of setup: every process state that commands and
// background jobs look up by type, registered once, in the order of its
// number, before any page can invoke a command. Each feature registers its
// own states (features.hpp); setup registers those of the first stage, the
// command context, the pending deep link and the session guards.

#include "lib/registry/feature_registry.hpp"
#include "lib/setup/first_stage.hpp"
#include "platform/shell/state_registry.hpp"

#include <expected>
#include <string>

namespace sorvane::setup {

// Entries up to this number are registered right after the first stage;
// the later ones once setup has looked up the deep link present at start.
inline constexpr int kLastProcessState = 49;

// The registry of every feature in this build, built on first use.
const registry::FeatureRegistry& features();

// Setup's own part of the registry: the transport and the vault (4, 5),
// the command context slot (32), the pending deep-link action (34), the
// assembly lock and the session leases (51, 52), and the commands answered
// in place.
void register_setup(registry::Feature& f);

// Fail with the registry's refusals (nothing is registered then), or with
// the text of the first state that cannot be built (none after it is
// registered).
[[nodiscard]] std::expected<void, std::string> register_process_states(
    platform::StateRegistry& states, const FirstStage& stage, const registry::FeatureRegistry& registry = features());
[[nodiscard]] std::expected<void, std::string> register_session_states(
    platform::StateRegistry& states, const FirstStage& stage, const registry::FeatureRegistry& registry = features());

}  // namespace sorvane::setup
