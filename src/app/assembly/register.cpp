#include "app/assembly/register.hpp"

#include "app/assembly/assembly.hpp"
#include "app/assembly/poll.hpp"
#include "app/assembly/slots.hpp"
#include "app/supervise/session_tasks.hpp"
#include "app/teardown/reset_rows.hpp"
#include "feature/encryption/key_manager/key_manager_slot.hpp"
#include "platform/notifications/notifications.hpp"
#include "platform/notify/notifier.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;

void register_assembly(registry::Feature& f) {
  f.state<FocusStateSlot>(7, "FocusStateSlot");
  f.state<RoomStampSlot>(29, "RoomStampSlot");
  f.state<PixelartStateSlot>(35, "PixelartStateSlot");
  f.state<AssemblyServices>(110, "AssemblyServices");
  f.service<platform::Notifications>(111, "Notifications", [](const registry::SetupInputs&) {
    return std::make_shared<platform::DesktopNotifications>(platform::notify::open_session_notifier());
  });
  supervise::register_job(f, "focus.poll", focus_poll_job());

  teardown::register_reset(f, "FocusContextGeneric", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    auto slot = ctx.app.states().try_get<FocusStateSlot>();
    if (!slot) co_return;
    auto taken = co_await slot->take();
    if (!taken) co_return;
    taken->focus_token.cancel();
    const ids::Uuid user = taken->user;
    db::Pool pool = taken->pool;
    ctx.focus_context = teardown::TakenFocusContext{user, std::move(pool), std::make_shared<FocusContext>(std::move(*taken))};
  });
  // The key manager's slot is filled here too; its data keys are the
  // teardown's own business.
  teardown::register_reset(f, "KeyManager", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    if (auto slot = ctx.app.states().try_get<encryption::KeyManagerSlot>()) (void)co_await slot->take();
  });
  teardown::register_reset(f, "PixelartContext", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    if (auto slot = ctx.app.states().try_get<PixelartStateSlot>()) co_await slot->clear();
  });
  teardown::register_reset(f, "RoomStampHandle", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    if (auto slot = ctx.app.states().try_get<RoomStampSlot>()) co_await slot->clear();
  });
}

}  // namespace sorvane::assembly
