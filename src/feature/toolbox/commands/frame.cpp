#include "feature/toolbox/commands/frame.hpp"

#include <chrono>

#include "kernel/logging/log.hpp"
#include "kernel/token/token_session.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

CmdError not_ready() { return cmd_ctx::cmd_error_not_ready("toolbox"); }

CmdError cmd_error_invalid_state() { return CmdError{"invalid_state", "当前计时状态不允许该操作", std::nullopt}; }

CmdError cmd_error_local_db(const db::Error& error) {
  return cmd_ctx::cmd_error_internal("本地数据库错误: " + error.to_string());
}

CmdResult<void> require_toolbox_session_current(const ToolboxContextGeneric& ctx) {
  if (!ctx.gate.is_current()) return std::unexpected(not_ready());
  return {};
}

asio::awaitable<CmdResult<ContextGuard>> local_ctx(const ToolboxStateSlot& slot) {
  ContextGuard held = co_await slot.read();
  if (!held || !require_toolbox_session_current(*held)) co_return std::unexpected(not_ready());
  co_return std::move(held);
}

CmdResult<void> check_toolbox_expected_user(const ToolboxContextGeneric& ctx, std::string_view expected_user_id) {
  auto parsed = ids::Uuid::parse(expected_user_id);
  if (!parsed || *parsed != ctx.user_id) return std::unexpected(not_ready());
  return {};
}

asio::awaitable<CmdResult<ContextGuard>> toolbox_frame(const ToolboxStateSlot& slot, std::string_view expected_user_id) {
  auto held = co_await local_ctx(slot);
  if (!held) co_return held;
  if (auto checked = check_toolbox_expected_user(**held, expected_user_id); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  co_return held;
}

asio::awaitable<encryption::AccessToken> best_effort_token(const std::shared_ptr<auth::AuthState>& auth) {
  if (!auth || !auth->tokens) co_return std::nullopt;
  auto token = co_await token::ensure_access_token(auth->tokens);
  if (!token) co_return std::nullopt;
  co_return std::move(*token);
}

std::int64_t unix_ms(const async::Clock& clock) {
  return std::chrono::floor<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
}

std::int64_t now_ms(const ToolboxContextGeneric& ctx) { return unix_ms(*ctx.clock); }

CmdResult<void> commit_toolbox_done(const ToolboxContextGeneric& ctx) {
  if (!ctx.gate.run_if_current([] {})) return std::unexpected(not_ready());
  return {};
}

void emit_toolbox_timer(platform::Shell& app, const ToolboxTimerSnapshot& snapshot) {
  auto emitted = app.emit_text_all("toolbox:timer", serialize_toolbox_timer_snapshot(snapshot));
  if (!emitted) SLOG_WARN(kCommandsLogTarget, "toolbox:timer emit 失败（命令转移帧）", {"e", emitted.error()});
}

CmdResult<void> commit_toolbox_timer_emit(platform::Shell& app, const ToolboxContextGeneric& ctx,
                                          const ToolboxTimerSnapshot& snapshot) {
  if (!ctx.gate.run_if_current([&] { emit_toolbox_timer(app, snapshot); })) return std::unexpected(not_ready());
  return {};
}

CmdResult<ToolboxTimerSnapshot> commit_timer_snapshot(platform::Shell& app, const ToolboxContextGeneric& ctx,
                                                      ToolboxTimerSnapshot snapshot) {
  if (!ctx.gate.run_if_current([&] { emit_toolbox_timer(app, snapshot); })) return std::unexpected(not_ready());
  return snapshot;
}

ToolboxTimerSnapshot snapshot_toolbox_timer(const ToolboxContextGeneric& ctx, std::int64_t now) {
  return ctx.engine->with_core([&](EngineCore& core) { return toolbox_timer_snapshot(core, now); });
}

}  // namespace sorvane::toolbox
