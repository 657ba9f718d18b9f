#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::focus::commands {

// The focus read commands, the source of the account's focus context they
// read, and the session's focus jobs.
void register_focus_commands(registry::Feature& f);

}  // namespace sorvane::focus::commands
