#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::update {

// The update command service (over the process's auth lifecycle word) and
// the command that reads the word through it.
void register_update(registry::Feature& f);

}  // namespace sorvane::update
