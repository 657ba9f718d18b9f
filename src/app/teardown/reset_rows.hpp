#pragma once
// The per-account state the logout teardown empties or resets, one row per
// piece of state, in the order the teardown treats them. A feature gives the
// treatment of its own rows by name,
//
//   teardown::register_reset(f, "NotesRuntime", [](registry::TeardownContext& ctx) -> awaitable<void> {
//     auto runtime = co_await ctx.app.states().try_get<NotesRuntimeSlot>()->take();
//     if (runtime) ctx.runtime = teardown::TakenRuntime{{runtime->token}, {runtime->task}};
//   });
//
// and a row nobody registered is passed over. A row that is taken hands the
// teardown what it goes on with (tokens to cancel, tasks to join, the
// account's pool and user). Rows 5, 22, 24, 36 and 39 are the teardown's own.

#include <boost/asio/awaitable.hpp>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/async/cancellation.hpp"
#include "kernel/async/task.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/ids/uuid.hpp"
#include "lib/registry/feature_registry.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::teardown {

// A feature runtime, taken out of its slot.
struct TakenRuntime {
  std::vector<async::CancellationToken> tokens;  // cancelled at once
  std::vector<async::TaskHandle> tasks;          // joined before the pool closes
  std::string room_id;                           // the room stream's room
};

// The focus feature context, taken out of its slot.
struct TakenFocusContext {
  ids::Uuid user;
  std::optional<db::Pool> pool;  // the account's "data.db"
  std::shared_ptr<void> context;  // dropped once the pool is closed
};

inline constexpr std::array<std::string_view, 40> kResetRows{
    "DataExportContext",         "AvatarStateSlotGeneric",  "CreativeSeatStateSlotGeneric",
    "RoomSceneStateSlotGeneric", "FocusRuntime",            "ActivityTagRuntime",
    "ActivityTagContextGeneric", "NotesRuntime",            "ToolboxRuntime",
    "CalendarRuntime",           "UserSseRuntime",          "RoomSseRuntime",
    "NotesContextGeneric",       "ToolboxContextGeneric",   "ToolboxActiveFlag",
    "CalendarContextGeneric",    "CalendarActiveFlag",      "PixelartContext",
    "BlueprintCmdContextSlot",   "CampaignCmdContextSlot",  "SocialCmdContextSlot",
    "TrackingSettingsState",     "FocusContextGeneric",     "StrongholdSecretStore",
    "UserContextGeneric",        "WalletContextGeneric",    "CatalogContextGeneric",
    "CommerceContextGeneric",    "AiContext",               "ActivityTagAiSuggestState",
    "CommissionReplyDraftState", "CommissionIntakeState",   "RoomCmdContextGeneric",
    "RoomStampHandle",           "NotifCmdContextGeneric",  "CmdContextGeneric",
    "FriendShareGate",           "KeyManager",              "PreferencesCache",
    "SharedStateSlot",
};

// The row's place in the order (1 to 40), or 0.
int reset_row_number(std::string_view row);
// Whether the teardown treats the row itself.
bool is_builtin_row(int number);

// Registers a feature's treatment of one of its rows; a name that is no row,
// or one of the teardown's own, is refused.
void register_reset(registry::Feature& f, std::string_view row, registry::TeardownFn treatment);

}  // namespace sorvane::teardown

namespace sorvane::registry {

struct TeardownContext {
  platform::Shell& app;
  std::string_view row;
  // What a taken row hands on.
  std::optional<teardown::TakenRuntime> runtime;
  std::optional<teardown::TakenFocusContext> focus_context;
};

}  // namespace sorvane::registry
