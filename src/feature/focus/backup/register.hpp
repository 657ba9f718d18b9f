#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::focus::backup {

// The local backup commands and the holder of the session's service.
void register_local_backup(registry::Feature& f);

}  // namespace sorvane::focus::backup
