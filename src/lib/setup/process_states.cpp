#include "lib/setup/process_states.hpp"

#include "app/mod/assembly_guard.hpp"
#include "app/mod/lease_registry.hpp"
#include "kernel/cmd_ctx/cmd_ctx.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/transport/transport.hpp"
#include "lib/router/in_place.hpp"
#include "lib/router/pending_deeplink.hpp"
#include "lib/setup/features.hpp"

#include <climits>

namespace sorvane::setup {
namespace {

registry::SetupInputs inputs_of(const FirstStage& stage) {
  return {stage.transport, stage.vault, stage.auth_lifecycle, stage.folders, stage.blocking};
}

}  // namespace

const registry::FeatureRegistry& features() {
  static const registry::FeatureRegistry registry = [] {
    registry::FeatureRegistry r;
    register_features(r);
    return r;
  }();
  return registry;
}

void register_setup(registry::Feature& f) {
  using registry::SetupInputs;
  // Further pointers to what the first stage built and still uses.
  f.service<transport::HttpAuthTransport>(4, "HttpAuthTransport",
                                          [](const SetupInputs& inputs) { return inputs.transport; });
  f.service<vault::StrongholdSecretStore>(5, "StrongholdSecretStore",
                                          [](const SetupInputs& inputs) { return inputs.vault; });
  f.state<cmd_ctx::CmdContextSlot>(32, "CmdContextSlot");
  f.state<router::PendingDeeplink>(34, "PendingDeeplink");
  f.state<session::AssemblyGuard>(51, "AssemblyGuard");
  f.state<session::AuthSessionLeaseRegistry>(52, "AuthSessionLeaseRegistry", [](const SetupInputs& inputs) {
    return session::AuthSessionLeaseRegistry(inputs.auth_lifecycle);
  });
  for (router::Binding& binding : router::in_place_commands()) f.command(std::move(binding));
}

std::expected<void, std::string> register_process_states(platform::StateRegistry& states, const FirstStage& stage,
                                                         const registry::FeatureRegistry& registry) {
  return registry.register_states(states, inputs_of(stage), INT_MIN, kLastProcessState);
}

std::expected<void, std::string> register_session_states(platform::StateRegistry& states, const FirstStage& stage,
                                                         const registry::FeatureRegistry& registry) {
  return registry.register_states(states, inputs_of(stage), kLastProcessState + 1, INT_MAX);
}

}  // namespace sorvane::setup
