#include "feature/notification/control.hpp"

#include <utility>

#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::notification {

namespace asio = boost::asio;
using cmd_ctx::CmdError;

namespace {

constexpr std::string_view kAssemblyTarget = "sorvane_client_lib::app::assembly::post_login";

// What a control command takes out of the context before it lets go of it.
struct Caller {
  session::SessionCommitGate gate;
  std::string user;
  SessionKey key;
};

asio::awaitable<std::optional<Caller>> caller_of(const NotifCmdContextSlot& slot) {
  auto ctx = co_await slot.get();
  if (!ctx) co_return std::nullopt;
  co_return Caller{ctx->gate, ctx->session_user_id, ctx->session_key};
}

}  // namespace

ControlResult<std::optional<UserSseStatus>> user_sse_status(std::shared_ptr<NotifCmdContextSlot> slot,
                                                            std::shared_ptr<UserSseSlot> ctx_slot) {
  auto caller = co_await caller_of(*slot);
  if (!caller) co_return std::optional<UserSseStatus>();
  auto runtime = co_await ctx_slot->read();
  std::optional<UserSseStatus> status;
  const bool ran =
      caller->gate.run_if_current([&] { status = user_sse_status_for_session(*runtime, caller->user, caller->key); });
  if (!ran) co_return std::unexpected(notif_cmd_error_not_ready());
  co_return status;
}

ControlResult<void> user_sse_pause(std::shared_ptr<NotifCmdContextSlot> slot, std::shared_ptr<UserSseSlot> ctx_slot) {
  auto caller = co_await caller_of(*slot);
  if (!caller) co_return std::expected<void, CmdError>{};
  std::optional<UserSseRuntime> taken;
  {
    auto runtime = co_await ctx_slot->write();
    const bool ran = caller->gate.run_if_current([&] {
      if (*runtime && (*runtime)->session_key == caller->key && (*runtime)->session_user_id == caller->user) {
        taken = std::exchange(*runtime, std::nullopt);
      }
    });
    if (!ran) co_return std::unexpected(notif_cmd_error_not_ready());
    // Not waited for: it stops at its next wait.
    if (taken) taken->cancel.cancel();
  }
  co_return std::expected<void, CmdError>{};
}

asio::awaitable<std::expected<void, CmdError>> start_user_stream(platform::Shell& app, const NotifCmdContextSlot& slot,
                                                                 const UserSseSlot& ctx_slot) {
  std::optional<UserSseRuntimeFactory> factory;
  {
    auto ctx = co_await lock_notif_context(slot);
    if (!ctx) co_return std::unexpected(std::move(ctx.error()));
    factory.emplace(user_sse_factory(&app, ***ctx));
  }
  if (factory->cancel.is_cancelled()) co_return std::unexpected(notif_cmd_error_not_ready());
  session::SessionCommitGate gate = factory->gate;
  if (!co_await replace_user_sse_runtime(ctx_slot, std::move(gate), std::move(*factory))) {
    co_return std::unexpected(notif_cmd_error_not_ready());
  }
  co_return std::expected<void, CmdError>{};
}

ControlResult<void> user_sse_resume(platform::Shell& app, std::shared_ptr<NotifCmdContextSlot> slot,
                                    std::shared_ptr<UserSseSlot> ctx_slot) {
  co_return co_await start_user_stream(app, *slot, *ctx_slot);
}

std::vector<router::Binding> user_stream_command_bindings() {
  using router::state;
  std::vector<router::Binding> out;
  out.push_back(router::task<"user_sse_status">(&user_sse_status, state<NotifCmdContextSlot>("slot"),
                                                state<UserSseSlot>("ctxSlot")));
  out.push_back(router::task<"user_sse_pause">(&user_sse_pause, state<NotifCmdContextSlot>("slot"),
                                               state<UserSseSlot>("ctxSlot")));
  out.push_back(router::task<"user_sse_resume">(&user_sse_resume, router::app(), state<NotifCmdContextSlot>("slot"),
                                                state<UserSseSlot>("ctxSlot")));
  return out;
}

asio::awaitable<bool> publish_notification_context(session::RuntimeLease lease, NotificationStepInputs inputs) {
  auto slot = lease.app->states().try_get<NotifCmdContextSlot>();
  if (!slot) co_return false;
  NotifCmdContextGeneric ctx{std::move(inputs.transport), std::move(inputs.tokens), lease.user_id,
                             SessionKey{lease.auth_epoch, lease.lease_id}, lease.commit_gate, lease.cancel.child(),
                             std::move(inputs.stream_env)};
  std::optional<NotifCmdContextGeneric> replaced;
  bool ran = false;
  {
    auto guard = co_await slot->write();
    ran = lease.commit_gate.run_if_current([&] { replaced = std::exchange(*guard, std::move(ctx)); });
  }
  // A former session's context is shut down, not left running.
  if (replaced) replaced->cancel.cancel();
  co_return ran;
}

asio::awaitable<void> start_user_stream_at_sign_in(platform::Shell& app) {
  auto slot = app.states().try_get<NotifCmdContextSlot>();
  auto ctx_slot = app.states().try_get<UserSseSlot>();
  std::expected<void, CmdError> started = std::unexpected(notif_cmd_error_not_ready());
  if (slot && ctx_slot) started = co_await start_user_stream(app, *slot, *ctx_slot);
  if (started) {
    SLOG_INFO(kAssemblyTarget, "user 频道 SSE 已随登录启动");
  } else {
    SLOG_WARN(kAssemblyTarget, "post-login 启动 user 频道 SSE 失败（铃铛实时推送暂不可用）",
              {"code", started.error().code}, {"message", started.error().message});
  }
}

}  // namespace sorvane::notification
