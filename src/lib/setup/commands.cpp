#include "lib/setup/commands.hpp"

#include "lib/router/in_place.hpp"

namespace sorvane::setup {

std::shared_ptr<const router::CommandSet> build_command_set() {
  auto set = std::make_shared<router::CommandSet>();
  router::bind_in_place_commands(*set);
  // Each feature adds one line here: its bind function over `*set`.
  return set;
}

}  // namespace sorvane::setup
