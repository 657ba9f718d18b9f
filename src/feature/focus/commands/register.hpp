#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::focus::commands {

// The focus read commands and, until sign-in assembly publishes the
// account's focus context, the stand-in source they read it from.
void register_focus_commands(registry::Feature& f);

}  // namespace sorvane::focus::commands
