#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::tracking {

// The tracking state (one per process) and the tracking commands.
void register_tracking(registry::Feature& f);

}  // namespace sorvane::tracking
