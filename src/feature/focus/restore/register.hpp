#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::focus::restore {

// The history-restore commands and the per-session services they run on.
void register_history_restore(registry::Feature& f);

}  // namespace sorvane::focus::restore
