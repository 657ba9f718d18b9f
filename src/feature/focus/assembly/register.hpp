#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::focus_assembly {

// The tracker's piece of sign-in assembly.
void register_focus_tracking(registry::Feature& f);

}  // namespace sorvane::focus_assembly
