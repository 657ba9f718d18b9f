#pragma once
// The one process-wide authentication state: the transport to the service,
// the vault, and the token session that keeps the signed-in pair. Setup
// builds it once the vault and the transport exist and registers it as a
// process state; it is never replaced and outlives every sign-out.

#include <memory>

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
};

}  // namespace sorvane::auth
