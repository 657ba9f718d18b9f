#include "lib/setup/process_states.hpp"

#include "app/mod/assembly_guard.hpp"
#include "app/mod/lease_registry.hpp"
#include "feature/auth/auth_state.hpp"
#include "kernel/cmd_ctx/cmd_ctx.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/transport/transport.hpp"
#include "lib/router/in_place.hpp"
#include "lib/router/pending_deeplink.hpp"
#include "lib/setup/exit_gate.hpp"
#include "lib/setup/features.hpp"
#include "lib/setup/update_triggers.hpp"

namespace sorvane::setup {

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
  f.state<WebviewRestartFlag>(53, "WebviewRestartFlag");
  f.state<ExitApprovalState>(54, "ExitApprovalState");
  f.state<ExitIntentState>(55, "ExitIntentState");
  f.state<UpdateIdleHolds>(56, "UpdateIdleHolds");
  f.state<auth::AuthState>(57, "AuthState", [](const SetupInputs& inputs) -> std::expected<auth::AuthState, std::string> {
    if (!inputs.tokens) return std::unexpected(std::string("the token source is not built yet"));
    return auth::AuthState{inputs.transport, inputs.vault, inputs.tokens, inputs.folders};
  });
  f.service<UpdateTriggerRegistrations>(59, "UpdateTriggerRegistrations",
                                        [](const SetupInputs& inputs) { return inputs.trigger_registrations; });
  for (router::Binding& binding : router::in_place_commands()) f.command(std::move(binding));
}

std::expected<void, std::string> register_states(platform::StateRegistry& states, const registry::SetupInputs& inputs,
                                                 int first, int last, const registry::FeatureRegistry& registry) {
  return registry.register_states(states, inputs, first, last);
}

}  // namespace sorvane::setup
