#pragma once
// The one process-wide authentication state: the transport to the service,
// the vault, and the token session that keeps the signed-in pair. Setup
// builds it once the vault and the transport exist and registers it as a
// process state; it is never replaced and outlives every sign-out.
//
//   AuthState{transport, vault, tokens}   // the accounts' folders from the environment

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/folders/known_folders.hpp"

namespace sorvane::transport {
class HttpAuthTransport;
}
namespace sorvane::vault {
class StrongholdSecretStore;
}
namespace sorvane::token {
class TokenSession;
}

namespace sorvane::auth {

struct AuthState {
  std::shared_ptr<transport::HttpAuthTransport> transport;
  std::shared_ptr<vault::StrongholdSecretStore> vault;
  std::shared_ptr<token::TokenSession> tokens;
  // Where the accounts' local folders live; tests point it elsewhere.
  platform::KnownFolders folders = platform::KnownFolders::from_environment();
  // Set while the current user came from a verified offline identity.
  // This client keeps no such identity, so nothing sets it.
  std::shared_ptr<std::atomic<bool>> offline_identity = std::make_shared<std::atomic<bool>>(false);
};

// The identity record kept for starting offline, when it belongs to the
// current access token's subject. No record is kept: always none.
std::optional<std::string> verified_offline_identity(const AuthState& auth);

// Whether the current user came from that record.
bool is_offline_identity(const AuthState& auth);

}  // namespace sorvane::auth
