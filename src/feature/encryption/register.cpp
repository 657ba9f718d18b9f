#include "feature/encryption/register.hpp"

#include "feature/encryption/commands/encryption_commands.hpp"
#include "feature/encryption/key_manager/key_manager_slot.hpp"

namespace sorvane::encryption {

void register_encryption(registry::Feature& f) {
  f.state<KeyManagerSlot>(6, "KeyManagerSlot");
  f.command(router::task<"encrypted_sync_status">(&encrypted_sync_status, router::state<KeyManagerSlot>("slot")));
  f.command(router::task<"rotate_my_dek">(&rotate_my_dek_command, router::arg<std::string>("password"), router::app(),
                                          router::state<KeyManagerSlot>("slot")));
}

}  // namespace sorvane::encryption
