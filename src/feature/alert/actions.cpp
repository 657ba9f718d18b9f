#include "feature/alert/actions.hpp"

#include "feature/alert/native.hpp"
#include "feature/alert/popup.hpp"
#include "feature/alert/state.hpp"
#include "feature/alert/toolbox_port.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"
#include "lib/router/main_window.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::alert {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::alert";

// The main window up front, when there is one; each step's failure ignored.
void bring_up_main(platform::Shell& app) {
  if (!app.windows().exists("main")) return;
  app.windows().show("main");
  app.windows().focus("main");
}

std::int64_t now_ms(const AlertState& state) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(state.clock().wall_now().time_since_epoch()).count();
}

boost::asio::awaitable<std::expected<void, std::string>> start_focus(platform::Shell& app, const AlertState& state,
                                                                     const Alert& alert) {
  auto toolbox = app.states().try_get<ToolboxAccess>();
  std::unique_ptr<ToolboxContextHold> context;
  if (toolbox) context = co_await toolbox->acquire_toolbox_context(app);
  if (!context) co_return std::unexpected("toolbox_not_ready");
  if (alert.lease_check && *alert.lease_check && !(*alert.lease_check)()) co_return std::unexpected("session_ended");
  if (auto started = context->start_pomodoro_focus(now_ms(state)); !started) co_return started;
  co_return context->commit_toolbox_change();
}

}  // namespace

void handle_popup_action(platform::Shell& app, const std::shared_ptr<AlertState>& state, std::uint64_t id,
                         AlertAction action) {
  remove_popup_card(app, *state, id);
  std::optional<Alert> alert = state->find_registered_alert(id);
  state->unregister_alert(id);
  if (action == AlertAction::dismiss || !alert || session_ended(*alert)) return;
  state->keep_task(async::spawn(app.executor(), "alert.action", [&app, state, action, alert = std::move(*alert)] {
    return run_alert_action(app, state, action, alert);
  }));
}

void on_toast_activated(platform::Shell& app, const std::shared_ptr<AlertState>& state, std::uint64_t id,
                        const std::string& activation) {
  handle_popup_action(app, state, id, action_of_activation(activation));
}

boost::asio::awaitable<void> run_alert_action(platform::Shell& app, std::shared_ptr<AlertState> state,
                                              AlertAction action, Alert alert) {
  switch (action) {
    case AlertAction::snooze: {
      if (alert.lease_token) {
        auto waited = co_await async::select(state->clock().sleep(kSnooze), alert.lease_token->cancelled());
        if (waited.index() == 1) co_return;
      } else {
        co_await state->clock().sleep(kSnooze);
      }
      co_await dispatch_alert(app, std::move(alert));
      co_return;
    }
    case AlertAction::start_focus: {
      auto started = co_await start_focus(app, *state, alert);
      if (started) co_return;
      SLOG_INFO(kTarget, "focus did not start from the alert", {"error", started.error()});
      break;
    }
    case AlertAction::open:
    case AlertAction::dismiss:
      break;
  }
  co_await open_alert_target(app, alert.kind);
}

boost::asio::awaitable<void> open_alert_target(platform::Shell& app, AlertKind kind) {
  switch (kind) {
    case AlertKind::achievement:
      router::show_main_window(app);
      (void)app.emit_text_to("main", "tray:navigate", "\"achievements\"");
      co_return;
    case AlertKind::pomodoro_focus:
    case AlertKind::pomodoro_break:
    case AlertKind::reminder: {
      auto toolbox = app.states().try_get<ToolboxAccess>();
      if (toolbox && co_await toolbox->open_toolbox_window(app)) co_return;
      bring_up_main(app);
      co_return;
    }
    case AlertKind::calendar:
    case AlertKind::test:
      bring_up_main(app);
      co_return;
  }
}

}  // namespace sorvane::alert
