#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::auth {

// The 33 commands of sign-in, sign-out and the account flows. They take the
// process's AuthState (registered by setup) under "state".
void register_auth(registry::Feature& f);

}  // namespace sorvane::auth
