#include "lib/setup/commands.hpp"

#include "lib/setup/process_states.hpp"

namespace sorvane::setup {

std::shared_ptr<const router::CommandSet> build_command_set() { return features().commands(); }

}  // namespace sorvane::setup
