#pragma once
// The process states that commands and background jobs look up by type,
// registered once each, in the order of their numbers, by the stretch of
// setup that builds them, before any page can invoke a command. Each feature
// registers its own states (features.hpp); setup registers those it builds
// itself.

#include "lib/registry/feature_registry.hpp"
#include "platform/shell/state_registry.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace sorvane::setup {

// The registry of every feature in this build, built on first use.
const registry::FeatureRegistry& features();

// Two holds on automatic updates, for the main window and the toolbox
// window; a process state shared with the update side.
struct UpdateIdleHolds {
  std::shared_ptr<std::atomic<bool>> main_window = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> toolbox_window = std::make_shared<std::atomic<bool>>(false);
};

// Setup's own part of the registry: the transport and the vault (4, 5),
// the command context slot (32), the pending deep links (34), the assembly
// lock and the session leases (51, 52), the exit records (53 to 55), the
// idle holds (56), the authentication state (57), the trigger registrations
// (59), and the commands answered in place.
void register_setup(registry::Feature& f);

// Builds and registers the states numbered `first` to `last`. Fails with the
// registry's refusals (nothing is registered then), or with the text of the
// first state that cannot be built (none after it is registered).
[[nodiscard]] std::expected<void, std::string> register_states(platform::StateRegistry& states,
                                                               const registry::SetupInputs& inputs, int first, int last,
                                                               const registry::FeatureRegistry& registry = features());

}  // namespace sorvane::setup
