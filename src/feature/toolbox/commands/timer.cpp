// The pomodoro and reminder timer commands and the status commands: one
// engine transition under the core lock, its snapshot built in the same
// section, then delivered through the session commit gate.

#include "feature/toolbox/commands/commands.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "feature/toolbox/engine/reminder_group.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

namespace {

// The transition's snapshot, or the refusal.
template <class F>
CmdResult<ToolboxTimerSnapshot> transition(const ToolboxContextGeneric& ctx, std::int64_t now, F step) {
  return ctx.engine->with_core([&](EngineCore& core) -> CmdResult<ToolboxTimerSnapshot> {
    if (!step(core)) return std::unexpected(cmd_error_invalid_state());
    return toolbox_timer_snapshot(core, now);
  });
}

template <class F>
Task<void> pomodoro_command(platform::Shell& app, Slot slot, std::string expected_user_id, F step) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  const std::int64_t now = now_ms(*ctx);
  auto snapshot = SORVANE_CO_TRY(transition(*ctx, now, [&](EngineCore& core) { return step(core, now); }));
  co_return commit_toolbox_timer_emit(app, *ctx, snapshot);
}

std::optional<CalendarFocusOrigin> origin_of(const ToolboxContextGeneric& ctx) {
  return ctx.engine->with_core([](EngineCore& core) { return core.origin; });
}

// Skip and reset drop the pending calendar origin once the change was
// delivered; a failure only warns.
asio::awaitable<void> discard_origin(const ToolboxContextGeneric& ctx, std::optional<CalendarFocusOrigin> origin,
                                     const std::shared_ptr<ToolboxPorts>& ports, std::string_view warning) {
  if (!origin) co_return;
  auto calendar = ports ? ports->get().calendar : no_calendar();
  auto cleared = co_await calendar->clear_pending_focus_origin(ctx.pool, std::move(*origin));
  if (!cleared) SLOG_WARN(kCommandsLogTarget, warning, {"error", cleared.error().to_string()});
}

ReminderTarget target_of(const std::optional<ReminderTargetArgs>& args) {
  if (!args) return std::nullopt;
  return args->reminder_ref;
}

template <class F>
Task<ToolboxTimerSnapshot> reminder_command(const ToolboxContextGeneric& ctx, F step) {
  const std::int64_t now = now_ms(ctx);
  co_return transition(ctx, now, [&](EngineCore& core) { return step(core.reminders, now); });
}

// Pause, resume and reset of the selected reminder timer.
template <class F>
Task<void> reminder_timer_command(platform::Shell& app, Slot slot, std::string expected_user_id, ReminderTarget target,
                                  F step) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  auto snapshot = SORVANE_CO_TRY(co_await reminder_command(
      *ctx, [&](ReminderGroup& g, std::int64_t now) { return step(g, target, now); }));
  co_return commit_toolbox_timer_emit(app, *ctx, snapshot);
}

}  // namespace

Task<PermissionReply> toolbox_pomodoro_start(App app, Slot slot, std::string expected_user_id) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  const std::int64_t now = now_ms(*ctx);
  auto snapshot =
      SORVANE_CO_TRY(transition(*ctx, now, [&](EngineCore& core) { return start_pomodoro(core, now); }));
  SORVANE_CO_TRY(require_toolbox_session_current(*ctx));
  co_return commit_toolbox_timer_reply(app.get(), *ctx, snapshot, PermissionReply{});
}

Task<void> toolbox_pomodoro_pause(App app, Slot slot, std::string expected_user_id) {
  return pomodoro_command(app.get(), std::move(slot), std::move(expected_user_id),
                          [](EngineCore& core, std::int64_t now) { return pause_pomodoro(core, now); });
}

Task<void> toolbox_pomodoro_resume(App app, Slot slot, std::string expected_user_id) {
  return pomodoro_command(app.get(), std::move(slot), std::move(expected_user_id),
                          [](EngineCore& core, std::int64_t now) { return resume_pomodoro(core, now); });
}

Task<void> toolbox_pomodoro_skip(App app, Slot slot, std::string expected_user_id) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  auto origin = origin_of(*ctx);
  const std::int64_t now = now_ms(*ctx);
  auto snapshot = SORVANE_CO_TRY(transition(*ctx, now, [&](EngineCore& core) {
    skip_pomodoro(core, now);
    return true;
  }));
  SORVANE_CO_TRY(commit_toolbox_timer_emit(app.get(), *ctx, snapshot));
  co_await discard_origin(*ctx, std::move(origin), app.get().states().try_get<ToolboxPorts>(),
                          "discard skipped Calendar focus origin failed");
  co_return CmdResult<void>{};
}

Task<void> toolbox_pomodoro_reset(App app, Slot slot, std::string expected_user_id) {
  auto ctx = SORVANE_CO_TRY(co_await local_ctx(*slot));
  auto origin = origin_of(*ctx);
  SORVANE_CO_TRY(check_toolbox_expected_user(*ctx, expected_user_id));
  const std::int64_t now = now_ms(*ctx);
  auto snapshot = SORVANE_CO_TRY(transition(*ctx, now, [&](EngineCore& core) {
    reset_pomodoro(core);
    return true;
  }));
  SORVANE_CO_TRY(commit_toolbox_timer_emit(app.get(), *ctx, snapshot));
  co_await discard_origin(*ctx, std::move(origin), app.get().states().try_get<ToolboxPorts>(),
                          "discard reset Calendar focus origin failed");
  co_return CmdResult<void>{};
}

Task<PermissionReply> toolbox_reminder_start(App app, Slot slot, std::string expected_user_id,
                                             std::optional<ReminderTargetArgs> args) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  const ReminderTarget target = target_of(args);
  auto snapshot = SORVANE_CO_TRY(co_await reminder_command(
      *ctx, [&](ReminderGroup& g, std::int64_t now) { return start_reminder(g, target, now); }));
  SORVANE_CO_TRY(require_toolbox_session_current(*ctx));
  co_return commit_toolbox_timer_reply(app.get(), *ctx, snapshot, PermissionReply{});
}

Task<void> toolbox_reminder_pause(App app, Slot slot, std::string expected_user_id,
                                  std::optional<ReminderTargetArgs> args) {
  return reminder_timer_command(app.get(), std::move(slot), std::move(expected_user_id), target_of(args),
                                [](ReminderGroup& g, const ReminderTarget& t, std::int64_t now) {
                                  return pause_reminder(g, t, now);
                                });
}

Task<void> toolbox_reminder_resume(App app, Slot slot, std::string expected_user_id,
                                   std::optional<ReminderTargetArgs> args) {
  return reminder_timer_command(app.get(), std::move(slot), std::move(expected_user_id), target_of(args),
                                [](ReminderGroup& g, const ReminderTarget& t, std::int64_t now) {
                                  return resume_reminder(g, t, now);
                                });
}

Task<void> toolbox_reminder_reset(App app, Slot slot, std::string expected_user_id,
                                  std::optional<ReminderTargetArgs> args) {
  return reminder_timer_command(app.get(), std::move(slot), std::move(expected_user_id), target_of(args),
                                [](ReminderGroup& g, const ReminderTarget& t, std::int64_t) {
                                  return reset_reminder(g, t);
                                });
}

Task<ToolboxTimerSnapshot> toolbox_status_get(Slot slot, std::string expected_user_id) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  co_return commit_toolbox_result(*ctx, snapshot_toolbox_timer(*ctx, now_ms(*ctx)));
}

Task<RuntimeStatus> toolbox_runtime_status(Slot slot) {
  auto ctx = SORVANE_CO_TRY(co_await local_ctx(*slot));
  co_return commit_toolbox_result(*ctx, RuntimeStatus{ctx->user_id.to_string()});
}

Task<void> toolbox_set_active(Slot slot, std::shared_ptr<ToolboxActiveFlag> flag, ToolboxSetActiveArgs args) {
  auto ctx = SORVANE_CO_TRY(co_await local_ctx(*slot));
  SORVANE_CO_TRY(check_toolbox_expected_user(*ctx, args.expected_user_id));
  const bool ran = ctx->gate.run_if_current([&] {
    flag->set(args.active);
    if (ctx->sync) ctx->sync->set_active(args.active);
  });
  if (!ran) co_return std::unexpected(not_ready());
  co_return CmdResult<void>{};
}

}  // namespace sorvane::toolbox
