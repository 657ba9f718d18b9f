#include "feature/update/register.hpp"

#include "feature/update/update_command_service.hpp"
#include "lib/router/in_place.hpp"

namespace sorvane::update {

void register_update(registry::Feature& f) {
  f.state<UpdateCommandService>(58, "UpdateCommandService", [](const registry::SetupInputs& inputs) {
    return UpdateCommandService{inputs.auth_lifecycle};
  });
  f.command(router::in_place<"auth_get_lifecycle_epoch">(&router::auth_get_lifecycle_epoch<UpdateCommandService>,
                                                         router::window(),
                                                         router::state<UpdateCommandService>("state")));
}

}  // namespace sorvane::update
