#include "feature/toolbox/register.hpp"

#include "app/assembly/pieces.hpp"
#include "app/supervise/loop_context.hpp"
#include "app/supervise/session_tasks.hpp"
#include "app/teardown/reset_rows.hpp"
#include "feature/config/config_file.hpp"
#include "feature/toolbox/alert_access.hpp"
#include "feature/toolbox/assembly_piece.hpp"
#include "feature/toolbox/commands/commands.hpp"
#include "feature/toolbox/mod.hpp"
#include "feature/toolbox/window.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

namespace {

// The toolbox's alerts go to the alert worker; their switches come from
// "config.toml".
std::shared_ptr<ToolboxPorts> build_ports(const registry::SetupInputs& inputs) {
  auto ports = std::make_shared<ToolboxPorts>();
  auto file = std::make_shared<config::ConfigFile>(config::config_file_path(inputs.folders),
                                                   std::make_shared<async::SystemClock>());
  ports->update([&](ToolboxPortSet& p) {
    p.alerts = worker_alerts([file] { return file->load().config.alerts; }, inputs.blocking);
  });
  return ports;
}

asio::awaitable<void> run_sync_job(registry::LoopContext& ctx) {
  auto session = ctx.session->handles->try_get<ToolboxSession>();
  if (!session) {
    // No toolbox in this session: nothing to sync until it ends.
    co_await ctx.token.cancelled();
    co_return;
  }
  co_await run_toolbox_sync_loop(session->sync, ctx.token);
}

asio::awaitable<void> run_engine_job(registry::LoopContext& ctx) {
  auto session = ctx.session->handles->try_get<ToolboxSession>();
  if (!session) {
    co_await ctx.token.cancelled();
    co_return;
  }
  co_await run_engine_loop(EngineLoop{.app = ctx.app,
                                      .pool = session->pool,
                                      .cipher = session->cipher,
                                      .engine = session->engine,
                                      .sync = session->signals,
                                      .focus_ticks = ctx.commands<FocusTick>(),
                                      .token = ctx.token,
                                      .gate = ctx.session->lease.commit_gate,
                                      .clock = ctx.session->clock,
                                      .ports = session->ports});
}

}  // namespace

void register_toolbox(registry::Feature& f) {
  using router::app;
  using router::arg;
  using router::task;
  const auto slot = router::state<ToolboxStateSlot>("slot");
  const auto auth = router::state<auth::AuthState>("auth");
  const auto user = arg<std::string>("expectedUserId");

  f.state<ToolboxStateSlot>(42, "ToolboxStateSlot");
  f.state<ToolboxRuntimeSlot>(43, "ToolboxRuntimeSlot");
  f.state<ToolboxActiveFlag>(44, "ToolboxActiveFlag");
  f.service<ToolboxPorts>(120, "ToolboxPorts", &build_ports);
  f.service<alert::ToolboxAccess>(121, "ToolboxAccess", [](const registry::SetupInputs&) { return toolbox_alert_access(); });
  assembly::provide<assembly::ToolboxPiece>(f, [](const registry::SetupInputs&) { return new_toolbox_piece(); });

  // Timers.
  f.command(task<"toolbox_pomodoro_start">(&toolbox_pomodoro_start, app(), slot, user));
  f.command(task<"toolbox_pomodoro_pause">(&toolbox_pomodoro_pause, app(), slot, user));
  f.command(task<"toolbox_pomodoro_resume">(&toolbox_pomodoro_resume, app(), slot, user));
  f.command(task<"toolbox_pomodoro_skip">(&toolbox_pomodoro_skip, app(), slot, user));
  f.command(task<"toolbox_pomodoro_reset">(&toolbox_pomodoro_reset, app(), slot, user));
  f.command(task<"toolbox_pomodoro_start_for_calendar">(&toolbox_pomodoro_start_for_calendar, app(), slot,
                                                         router::state<ToolboxPorts>("ports"), auth, user,
                                                         arg<CalendarFocusStartArgs>("args")));
  const auto target = arg<std::optional<ReminderTargetArgs>>("args");
  f.command(task<"toolbox_reminder_start">(&toolbox_reminder_start, app(), slot, user, target));
  f.command(task<"toolbox_reminder_pause">(&toolbox_reminder_pause, app(), slot, user, target));
  f.command(task<"toolbox_reminder_resume">(&toolbox_reminder_resume, app(), slot, user, target));
  f.command(task<"toolbox_reminder_reset">(&toolbox_reminder_reset, app(), slot, user, target));

  // Configuration and status.
  f.command(task<"toolbox_config_get">(&toolbox_config_get, slot, user));
  f.command(task<"toolbox_pomodoro_config_set">(&toolbox_pomodoro_config_set, app(), slot, user,
                                                arg<PomodoroConfigArgs>("args")));
  f.command(task<"toolbox_reminder_config_set">(&toolbox_reminder_config_set, app(), slot, auth, user,
                                                arg<ReminderConfigArgs>("args")));
  f.command(task<"toolbox_status_get">(&toolbox_status_get, slot, user));
  f.command(task<"toolbox_runtime_status">(&toolbox_runtime_status, slot));
  f.command(task<"toolbox_set_active">(&toolbox_set_active, slot, router::state<ToolboxActiveFlag>("flag"),
                                       arg<ToolboxSetActiveArgs>("args")));

  // Records.
  f.command(task<"toolbox_reminders_add">(&toolbox_reminders_add, slot, user, arg<ReminderAddArgs>("args")));
  f.command(task<"toolbox_reminders_list">(&toolbox_reminders_list, slot, auth, user));
  f.command(task<"toolbox_reminders_delete">(&toolbox_reminders_delete, slot, user, arg<ToolboxIdArgs>("args")));
  f.command(task<"toolbox_todo_list">(&toolbox_todo_list, slot, auth, user));
  f.command(task<"toolbox_todo_upsert">(&toolbox_todo_upsert, slot, auth, user, arg<TodoUpsertArgs>("args")));
  f.command(task<"toolbox_todo_toggle">(&toolbox_todo_toggle, slot, auth, user, arg<ToolboxIdArgs>("args")));
  f.command(task<"toolbox_todo_delete">(&toolbox_todo_delete, slot, user, arg<ToolboxIdArgs>("args")));
  f.command(task<"toolbox_todo_archive_completed">(&toolbox_todo_archive_completed, slot, auth, user));
  f.command(task<"toolbox_todo_archive_list">(&toolbox_todo_archive_list, slot, auth, user,
                                              arg<ArchiveListArgs>("args")));
  f.command(task<"toolbox_todo_reorder">(&toolbox_todo_reorder, slot, auth, user, arg<TodoReorderArgs>("args")));
  f.command(task<"toolbox_sessions_today">(&toolbox_sessions_today, slot, auth, user));
  f.command(task<"toolbox_sessions_range">(&toolbox_sessions_range, slot, auth, user, arg<SessionsRangeArgs>("args")));

  // The toolbox window.
  f.command(task<"toolbox_window_open">(&toolbox_window_open, app(), router::window()));
  f.command(task<"toolbox_window_set_compact">(&toolbox_window_set_compact, app(), router::window(), arg<bool>("compact")));

  // The two supervised jobs of a signed-in session.
  supervise::register_job(f, "toolbox.sync", &run_sync_job);
  supervise::register_job(f, "toolbox.engine", &run_engine_job);

  // Sign-out: the runtime's token cancelled and its tasks joined, then the
  // context emptied (after running commands answered) and the flag cleared.
  teardown::register_reset(f, "ToolboxRuntime", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    auto slot = ctx.app.states().try_get<ToolboxRuntimeSlot>();
    if (!slot) co_return;
    std::optional<ToolboxRuntime> taken;
    {
      auto guard = co_await slot->write();
      taken = std::exchange(*guard, std::nullopt);
    }
    if (taken) ctx.runtime = teardown::TakenRuntime{{taken->token}, std::move(taken->tasks), {}};
  });
  teardown::register_reset(f, "ToolboxContextGeneric", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    auto slot = ctx.app.states().try_get<ToolboxStateSlot>();
    if (!slot) co_return;
    std::optional<ToolboxContextGeneric> old;
    {
      auto guard = co_await slot->write();
      old = std::exchange(*guard, std::nullopt);
    }
  });
  teardown::register_reset(f, "ToolboxActiveFlag", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    if (auto flag = ctx.app.states().try_get<ToolboxActiveFlag>()) flag->set(false);
    co_return;
  });
}

}  // namespace sorvane::toolbox
