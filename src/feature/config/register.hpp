#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::config {

// The device's one ConfigFile, whose appearance locale the interface
// language follows from then on.
void register_config(registry::Feature& f);

}  // namespace sorvane::config
