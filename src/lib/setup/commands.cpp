#include "lib/setup/commands.hpp"

#include "feature/update/update_command_service.hpp"
#include "lib/router/in_place.hpp"

namespace sorvane::setup {

std::shared_ptr<const router::CommandSet> build_command_set() {
  auto set = std::make_shared<router::CommandSet>();
  router::bind_in_place_commands(*set);
  set->add(router::in_place<"auth_get_lifecycle_epoch">(
      &router::auth_get_lifecycle_epoch<update::UpdateCommandService>, router::window(),
      router::state<update::UpdateCommandService>("state")));
  // Each feature adds one line here: its bind function over `*set`.
  return set;
}

}  // namespace sorvane::setup
