#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::assembly {

// The assembly's process states: the slots of the focus command context (7),
// the room membership stamp (29) and the pixel-art context (35), its own
// services (110) and the shell's notification facility (111); the job of
// "focus.poll"; and the teardown's treatment of those slots. Pieces of
// other features take 100 to 109 (pieces.hpp).
void register_assembly(registry::Feature& f);

}  // namespace sorvane::assembly
