#include "feature/auth/auth_state.hpp"

namespace sorvane::auth {

std::optional<std::string> verified_offline_identity(const AuthState&) { return std::nullopt; }

bool is_offline_identity(const AuthState& auth) {
  return auth.offline_identity && auth.offline_identity->load(std::memory_order_acquire);
}

}  // namespace sorvane::auth
