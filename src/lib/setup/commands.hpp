#pragma once
// The command bodies of every feature, bound to the command table.

#include "lib/router/command.hpp"

#include <memory>

namespace sorvane::setup {

// What the features registered (features.hpp).
std::shared_ptr<const router::CommandSet> build_command_set();

}  // namespace sorvane::setup
