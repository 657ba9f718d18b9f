#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::teardown {

// The lifecycle's own process state: the slot of the session's focus
// runtime (50), which post-login assembly fills, the poll configuration push
// reads and the teardown takes.
void register_lifecycle(registry::Feature& f);

}  // namespace sorvane::teardown
