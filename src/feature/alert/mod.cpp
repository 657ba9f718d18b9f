// The alert worker: from the settings and the user's presence, whether a
// sound plays and whether the alert shows as a desktop notification, as a
// pop-up card, or not at all.

#include "feature/alert/actions.hpp"
#include "feature/alert/alert.hpp"
#include "feature/alert/popup.hpp"
#include "feature/alert/settings.hpp"
#include "feature/alert/state.hpp"
#include "app/mod/lease_registry.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/select.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <array>

namespace sorvane::alert {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::alert";
constexpr std::chrono::seconds kDispatchDeadline{8};

using platform::notify::NotificationPresence;

std::string_view sound_setting(const config::AlertsConfig& s, AlertKind kind) {
  switch (kind) {
    case AlertKind::pomodoro_focus:
      return s.pomodoro_sound;
    case AlertKind::pomodoro_break:
      return s.pomodoro_break_sound;
    case AlertKind::calendar:
      return s.calendar_sound;
    case AlertKind::reminder:
    case AlertKind::test:
    case AlertKind::achievement:
      break;
  }
  return s.reminder_sound;
}

bool aborted(const boost::system::system_error& e) { return e.code() == boost::asio::error::operation_aborted; }

// A job's value; `fallback` when the job itself fails.
template <class F, class R>
boost::asio::awaitable<R> job_or(const AlertState& state, F work, R fallback) {
  try {
    co_return co_await async::run_blocking(state.ports().blocking, std::move(work));
  } catch (const boost::system::system_error& e) {
    if (aborted(e)) throw;
  } catch (const std::exception&) {
  }
  co_return fallback;
}

boost::asio::awaitable<AlertOutcome> run_alert_worker(platform::Shell& app, std::shared_ptr<AlertState> state,
                                                      Alert alert) {
  if (session_ended(alert)) co_return AlertOutcome::Nothing;
  const config::AlertsConfig settings = co_await read_alerts_settings(app, *state);
  const NotificationPresence presence = state->ports().presence->presence();
  const std::string_view kind = kind_log_name(alert.kind);

  if (presence == NotificationPresence::Presenting) {
    SLOG_INFO(kTarget, "alert sound skipped: presentation mode", {"kind", kind});
  } else {
    const std::string sound(sound_setting(settings, alert.kind));
    const bool played = co_await job_or(
        *state,
        [state, sound, settings] {
          return play_alert_sound(state->native(), sound, settings.volume, settings, state->sounds_dir(),
                                  state->ports().system_sounds);
        },
        false);
    if (!played) {
      SLOG_INFO(kTarget, "alert sound skipped: silent, volume zero or sound file missing", {"kind", kind},
                {"sound", sound}, {"volume", settings.volume});
    }
  }

  const std::uint64_t id = state->register_alert(alert);
  start_session_watch(app, state, alert, id);

  if (settings.style == "system") {
    ToastRequest request;
    request.app_id = state->ports().app_id;
    request.content = {alert.kind, alert.title, alert.body, ui_language::resolve_ui_language()};
    request.tag = alert.tag;
    // The alert thread keeps these with the notification and runs them: they
    // hold the state only weakly (held there, it would keep the state, and so
    // the thread, alive for ever) and take it on the application's executor,
    // so that the thread never ends up destroying itself.
    std::weak_ptr<AlertState> weak = state;
    request.on_activated = [&app, weak, id, exec = app.executor()](std::string text) {
      boost::asio::post(exec, [&app, weak, id, text = std::move(text)] {
        if (auto s = weak.lock()) on_toast_activated(app, s, id, text);
      });
    };
    request.on_dismissed = [&app, weak, id, exec = app.executor()] {
      boost::asio::post(exec, [&app, weak, id] {
        if (auto s = weak.lock()) start_reopen(app, s, id);
      });
    };
    try {
      auto shown = co_await state->native().show_toast(std::move(request), state->clock());
      if (shown) co_return AlertOutcome::System;
      SLOG_INFO(kTarget, "desktop notification unavailable; using Sorvane popup", {"error", shown.error()});
    } catch (const boost::system::system_error& e) {
      if (aborted(e)) throw;
      SLOG_WARN(kTarget, "desktop notification worker failed", {"error", e.what()});
    } catch (const std::exception& e) {
      SLOG_WARN(kTarget, "desktop notification worker failed", {"error", e.what()});
    }
  }

  if (presence == NotificationPresence::Normal && co_await present_alert_popup(app, state, id, alert)) {
    co_return AlertOutcome::Popup;
  }
  SLOG_INFO(kTarget, "alert card not shown", {"kind", kind}, {"presence", platform::notify::presence_name(presence)});
  co_return AlertOutcome::Nothing;
}

}  // namespace

namespace {

// Each indexed by its enumeration's value.
constexpr std::array<std::string_view, 6> kKindNames{"pomodoro_focus", "pomodoro_break", "reminder",
                                                     "calendar",       "test",           "achievement"};
constexpr std::array<std::string_view, 6> kKindLogNames{"PomodoroFocus", "PomodoroBreak", "Reminder",
                                                        "Calendar",      "Test",          "Achievement"};
constexpr std::array<std::string_view, 4> kActionNames{"dismiss", "snooze", "start_focus", "open"};
constexpr std::array<std::string_view, 3> kOutcomeTexts{"system", "popup", "nothing"};

}  // namespace

std::string_view kind_name(AlertKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)); }
std::string_view kind_log_name(AlertKind kind) { return kKindLogNames.at(static_cast<std::size_t>(kind)); }
std::string_view action_name(AlertAction action) { return kActionNames.at(static_cast<std::size_t>(action)); }
std::string_view outcome_text(AlertOutcome outcome) { return kOutcomeTexts.at(static_cast<std::size_t>(outcome)); }

bool session_ended(const Alert& alert) {
  if (alert.lease_token && alert.lease_token->is_cancelled()) return true;
  return alert.lease_check && *alert.lease_check && !(*alert.lease_check)();
}

std::optional<SessionLease> acquire_session_lease(platform::Shell& app) {
  auto leases = app.states().try_get<session::AuthSessionLeaseRegistry>();
  if (!leases) return std::nullopt;
  auto gate = leases->current_lease_gate();
  if (!gate || gate->cancel.is_cancelled() || !gate->gate.is_current()) return std::nullopt;
  return SessionLease{gate->cancel,
                      std::make_shared<const std::function<bool()>>([g = gate->gate] { return g.is_current(); })};
}

void put_lease(Alert& alert, const SessionLease& lease) {
  alert.lease_token = lease.token;
  alert.lease_check = lease.check;
}

boost::asio::awaitable<AlertOutcome> dispatch_alert(platform::Shell& app, Alert alert) {
  auto state = app.states().try_get<AlertState>();
  if (!state) co_return AlertOutcome::Nothing;
  auto outcome = co_await async::timeout(state->clock(), kDispatchDeadline,
                                         run_alert_worker(app, state, std::move(alert)));
  co_return outcome.value_or(AlertOutcome::Nothing);
}

}  // namespace sorvane::alert
