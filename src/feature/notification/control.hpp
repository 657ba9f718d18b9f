#pragma once
// The user stream's control commands, and the notification step of
// post-login assembly: publish the notification context, then start the
// user stream exactly as "user_sse_resume" does.
//
//   auto published = notification::publish_notification_context(lease, {transport, tokens});
//   ...
//   co_await notification::start_user_stream_at_sign_in(app);   // logs its outcome, never fails the assembly

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "app/mod/lease_registry.hpp"
#include "feature/notification/context.hpp"
#include "feature/notification/stream.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "lib/router/command.hpp"

namespace sorvane::notification {

template <class T>
using ControlResult = boost::asio::awaitable<std::expected<T, cmd_ctx::CmdError>>;

// Null when signed out or when the stream is not this session's.
ControlResult<std::optional<UserSseStatus>> user_sse_status(std::shared_ptr<NotifCmdContextSlot> slot,
                                                            std::shared_ptr<UserSseSlot> ctx_slot);
ControlResult<void> user_sse_pause(std::shared_ptr<NotifCmdContextSlot> slot, std::shared_ptr<UserSseSlot> ctx_slot);
ControlResult<void> user_sse_resume(platform::Shell& app, std::shared_ptr<NotifCmdContextSlot> slot,
                                    std::shared_ptr<UserSseSlot> ctx_slot);

std::vector<router::Binding> user_stream_command_bindings();

struct NotificationStepInputs {
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  std::shared_ptr<NotifTokenSource> tokens;
  // None: the production stream (the connector, the system clock, the
  // process's resume signal).
  std::shared_ptr<const UserStreamEnv> stream_env;
};

// Builds the session's context and publishes it through the lease's gate;
// false when the session is no longer current.
boost::asio::awaitable<bool> publish_notification_context(session::RuntimeLease lease, NotificationStepInputs inputs);

// Starts (or keeps and re-announces) the signed-in session's stream; the
// "user_sse_resume" road, which fails only with "not_ready".
boost::asio::awaitable<std::expected<void, cmd_ctx::CmdError>> start_user_stream(platform::Shell& app,
                                                                                 const NotifCmdContextSlot& slot,
                                                                                 const UserSseSlot& ctx_slot);

// The same at sign-in, its outcome logged.
boost::asio::awaitable<void> start_user_stream_at_sign_in(platform::Shell& app);

}  // namespace sorvane::notification
