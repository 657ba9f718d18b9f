#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::setup {

// Every feature of this build, each through its own registration function.
void register_features(registry::FeatureRegistry& r);

}  // namespace sorvane::setup
