#include "lib/setup/process_states.hpp"

#include "app/mod/assembly_guard.hpp"
#include "app/mod/lease_registry.hpp"
#include "feature/update/update_command_service.hpp"
#include "kernel/cmd_ctx/cmd_ctx.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/transport/transport.hpp"
#include "lib/router/pending_deeplink.hpp"

namespace sorvane::setup {

// The order is fixed: a state is registered at its number, and a feature
// that brings one of the missing states adds its registration at its number
// (slots are registered empty, flags false, locks free). Entries 1 to 3 are
// registered by the first stage, 50 to 59 by the update wiring, 60 to 66 by
// the late steps.
//
// Before entry 4: the AssemblyGuard lock and the AuthSessionLeaseRegistry
// record are created here and registered at 51 and 52.
std::expected<void, std::string> register_process_states(platform::StateRegistry& states,
                                                         const FirstStageServices& services) {
  // 4. HttpAuthTransport (service).
  if (services.transport) states.manage_shared(services.transport);
  // 5. StrongholdSecretStore (service).
  if (services.vault) states.manage_shared(services.vault);
  // 6. slot of KeyManager.
  // 7. FocusStateSlot.
  // 8. slot of AiContext.
  // 9. slot of DataExportContext.
  // 10. TrackingSettingsState (service).
  // 11. ActivityTagStateSlot.
  // 12. ActivityTagRuntimeSlot.
  // 13. ActivityTagAiSuggestState (guarded record).
  // 14. IconService (service).
  // 15. SharedStateSlot (slot wrapper).
  // 16. PublicImageCache (service): its build failure ends setup here, with
  //     none of the states after it registered.
  // 17. InstalledAppCatalogState (service).
  // 18. slot of UserContextGeneric.
  // 19. AvatarStateSlotGeneric (slot wrapper).
  // 20. AvatarImageLock (async lock).
  // 21. CreativeSeatStateSlotGeneric (slot wrapper).
  // 22. RoomSceneStateSlotGeneric (slot wrapper).
  // 23. SceneImageLock (async lock).
  // 24. slot of WalletContextGeneric.
  // 25. slot of CatalogContextGeneric.
  // 26. slot of CommerceContextGeneric.
  // 27. RoomSseSlot.
  // 28. slot of RoomCmdContextGeneric.
  // 29. slot of RoomStampHandle.
  // 30. UserSseSlot.
  // 31. slot of NotifCmdContextGeneric.
  // 32. slot of CmdContextGeneric.
  states.manage(cmd_ctx::CmdContextSlot{});
  // 33. FriendShareGate.
  // 34. The pending deep-link action (guarded record, empty).
  states.manage(router::PendingDeeplink{});
  // 35. PixelartStateSlot.
  // 36. BlueprintCmdContextSlot (slot wrapper).
  // 37. CampaignCmdContextSlot (slot wrapper).
  // 38. SocialCmdContextSlot (slot wrapper).
  // 39. NotesStateSlot.
  // 40. NotesRuntimeSlot.
  // 41. NotesActiveFlag (flag).
  // 42. ToolboxStateSlot.
  // 43. ToolboxRuntimeSlot.
  // 44. ToolboxActiveFlag (flag).
  // 45. CalendarStateSlot.
  // 46. CalendarRuntimeSlot.
  // 47. CalendarActiveFlag (flag).
  // 48. CommissionReplyDraftState (guarded record).
  // 49. CommissionIntakeState (guarded record).
  return {};
}

void register_session_states(platform::StateRegistry& states, const session::AuthLifecycleWord& word) {
  // 50. FocusRuntimeSlot.
  // 51. AssemblyGuard (async lock).
  states.manage(session::AssemblyGuard{});
  // 52. AuthSessionLeaseRegistry (guarded record of transitions and leases).
  states.manage(session::AuthSessionLeaseRegistry(word));
  // 53 to 57 (web view restart flag, exit approval and intent, idle holds,
  // AuthState) come with their subsystems.
  // 58. UpdateCommandService (plain value), holding the same lifecycle word.
  states.manage(update::UpdateCommandService{word});
  // 59. UpdateTriggerRegistrations comes with the update triggers.
}

}  // namespace sorvane::setup
