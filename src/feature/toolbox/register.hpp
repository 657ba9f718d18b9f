#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::toolbox {

// The toolbox's states, commands, supervised jobs and teardown rows.
void register_toolbox(registry::Feature& f);

}  // namespace sorvane::toolbox
