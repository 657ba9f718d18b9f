#include "feature/notification/register.hpp"

#include "app/teardown/reset_rows.hpp"
#include "feature/notification/assembly_piece.hpp"
#include "feature/notification/commands.hpp"
#include "feature/notification/control.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::notification {

namespace asio = boost::asio;

void register_notification(registry::Feature& f) {
  f.state<UserSseSlot>(30, "UserSseSlot");
  f.state<NotifCmdContextSlot>(31, "NotifCmdContextSlot");
  assembly::provide<assembly::NotificationPiece>(f,
                                                 [](const registry::SetupInputs&) { return new_notification_piece(); });
  for (router::Binding& binding : notification_command_bindings()) f.command(std::move(binding));
  for (router::Binding& binding : user_stream_command_bindings()) f.command(std::move(binding));
  teardown::register_reset(f, "UserSseRuntime", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    auto slot = ctx.app.states().try_get<UserSseSlot>();
    if (!slot) co_return;
    if (auto runtime = co_await slot->take()) ctx.runtime = teardown::TakenRuntime{{runtime->cancel}, {runtime->task}, {}};
  });
  teardown::register_reset(f, "NotifCmdContextGeneric", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    auto slot = ctx.app.states().try_get<NotifCmdContextSlot>();
    if (!slot) co_return;
    if (auto context = co_await slot->take()) context->cancel.cancel();
  });
}

}  // namespace sorvane::notification
