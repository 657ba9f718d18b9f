#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::encryption {

// The key manager's slot and the two key commands.
void register_encryption(registry::Feature& f);

}  // namespace sorvane::encryption
