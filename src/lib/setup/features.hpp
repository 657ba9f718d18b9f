#pragma once

#include <functional>
#include <string_view>

#include "lib/registry/feature_registry.hpp"

namespace sorvane::setup {

// Every feature of this build, each through its own registration function;
// a test may leave some out by name to put its own in their place.
void register_features(registry::FeatureRegistry& r, const std::function<bool(std::string_view)>& keep = {});

}  // namespace sorvane::setup
