#pragma once
// The registration stage of setup: every process state that commands and
// background jobs look up by type, registered once, in a fixed order,
// before any page can invoke a command.

#include "app/mod/auth_lifecycle.hpp"
#include "platform/shell/state_registry.hpp"

#include <expected>
#include <memory>
#include <string>

namespace sorvane::transport {
class HttpAuthTransport;
}
namespace sorvane::vault {
class StrongholdSecretStore;
}

namespace sorvane::setup {

// What the first stage of setup built and still uses; each is registered as
// a further shared pointer to the same object. A missing one is skipped.
struct FirstStageServices {
  std::shared_ptr<transport::HttpAuthTransport> transport;
  std::shared_ptr<vault::StrongholdSecretStore> vault;
};

// Fails only when a state that setup cannot do without cannot be built;
// nothing after it is registered then.
std::expected<void, std::string> register_process_states(platform::StateRegistry& states,
                                                         const FirstStageServices& services);

// Entries 51 and 52, registered by the update wiring: the lock held across
// post-login assembly and teardown, and the session transitions and leases
// over the process's auth lifecycle word; and entry 58, the update command
// service that shares the same word.
void register_session_states(platform::StateRegistry& states, const session::AuthLifecycleWord& word);

}  // namespace sorvane::setup
