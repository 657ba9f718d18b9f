#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::notes {

// The notes slots and flag (39 to 41), the note and topic commands, the job
// "notes.sync" and the teardown of the notes runtime and context.
void register_notes(registry::Feature& f);

}  // namespace sorvane::notes
