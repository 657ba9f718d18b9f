#pragma once
// The frame every toolbox command runs in: the context taken from its slot
// (its read lock held to the end), the expected user, a best-effort access
// token, and the delivery of results and "toolbox:timer" through the
// session commit gate. The error forms all toolbox commands share.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "feature/auth/auth_state.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/toolbox/context.hpp"
#include "feature/toolbox/engine/snapshot.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/db/error.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::toolbox {

using cmd_ctx::CmdError;
template <class T>
using CmdResult = std::expected<T, CmdError>;

inline constexpr std::string_view kCommandsLogTarget = "sorvane_client_lib::feature::toolbox::commands";

using ContextGuard = ToolboxStateSlot::ReadGuard;

// "toolbox feature 未就绪（未登录或 Context 未注入）", whatever made the context
// unusable.
CmdError not_ready();
CmdError cmd_error_invalid_state();
CmdError cmd_error_local_db(const db::Error& error);

// The slot's read guard over a present context whose session is current.
boost::asio::awaitable<CmdResult<ContextGuard>> local_ctx(const ToolboxStateSlot& slot);
// The text must read as a UUID (any standard form) equal to the context's user.
CmdResult<void> check_toolbox_expected_user(const ToolboxContextGeneric& ctx, std::string_view expected_user_id);
CmdResult<void> require_toolbox_session_current(const ToolboxContextGeneric& ctx);

// Both steps of the frame, in order.
boost::asio::awaitable<CmdResult<ContextGuard>> toolbox_frame(const ToolboxStateSlot& slot,
                                                             std::string_view expected_user_id);

// The session's access token, or none on any failure; the caller checks the
// session again afterwards.
boost::asio::awaitable<encryption::AccessToken> best_effort_token(const std::shared_ptr<auth::AuthState>& auth);

// The context's wall clock in Unix milliseconds.
std::int64_t now_ms(const ToolboxContextGeneric& ctx);
std::int64_t unix_ms(const async::Clock& clock);

template <class T>
CmdResult<T> commit_toolbox_result(const ToolboxContextGeneric& ctx, T value) {
  std::optional<T> out;
  if (!ctx.gate.run_if_current([&] { out.emplace(std::move(value)); })) return std::unexpected(not_ready());
  return std::move(*out);
}
CmdResult<void> commit_toolbox_done(const ToolboxContextGeneric& ctx);

// Emits "toolbox:timer"; a failed emit is logged, never reported.
void emit_toolbox_timer(platform::Shell& app, const ToolboxTimerSnapshot& snapshot);

CmdResult<void> commit_toolbox_timer_emit(platform::Shell& app, const ToolboxContextGeneric& ctx,
                                          const ToolboxTimerSnapshot& snapshot);

template <class T>
CmdResult<T> commit_toolbox_timer_reply(platform::Shell& app, const ToolboxContextGeneric& ctx,
                                        const ToolboxTimerSnapshot& snapshot, T reply) {
  std::optional<T> out;
  const bool ran = ctx.gate.run_if_current([&] {
    emit_toolbox_timer(app, snapshot);
    out.emplace(std::move(reply));
  });
  if (!ran) return std::unexpected(not_ready());
  return std::move(*out);
}

// The snapshot emitted and handed back.
CmdResult<ToolboxTimerSnapshot> commit_timer_snapshot(platform::Shell& app, const ToolboxContextGeneric& ctx,
                                                      ToolboxTimerSnapshot snapshot);

ToolboxTimerSnapshot snapshot_toolbox_timer(const ToolboxContextGeneric& ctx, std::int64_t now_ms);

// {"os_permission_granted": true}: notifications need no permission here.
struct PermissionReply {
  bool os_permission_granted = true;
};
constexpr auto json_form(json::Tag<PermissionReply>) {
  return json::record<PermissionReply>("PermissionReply",
                                       json::field<&PermissionReply::os_permission_granted>("os_permission_granted"));
}

}  // namespace sorvane::toolbox
