#pragma once
// One local alert and the one way to raise it.
//
//   alert::Alert a;
//   a.title = "Focus done";
//   a.kind = alert::AlertKind::pomodoro_focus;
//   a.tag = "pomodoro";
//   if (auto lease = alert::acquire_session_lease(app)) alert::put_lease(a, *lease);
//   alert::AlertOutcome out = co_await alert::dispatch_alert(app, std::move(a));
//
// dispatch_alert answers within 8 seconds: shown as a desktop notification
// (System), as a card of the alert pop-up (Popup), or not shown (Nothing).
// Callers test the per-kind switches of the settings first
// (load_alerts_config).

#include "feature/config/app_config.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/json/codec.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform {
class Shell;
}

namespace sorvane::alert {

enum class AlertKind : std::uint8_t { pomodoro_focus, pomodoro_break, reminder, calendar, test, achievement };

// "pomodoro_focus", ...: the JSON names.
std::string_view kind_name(AlertKind kind);
// "PomodoroFocus", ...: the names the logs print.
std::string_view kind_log_name(AlertKind kind);

constexpr auto json_form(json::Tag<AlertKind>) {
  using K = AlertKind;
  return json::unit_enum<K>("AlertKind", {{"pomodoro_focus", K::pomodoro_focus},
                                          {"pomodoro_break", K::pomodoro_break},
                                          {"reminder", K::reminder},
                                          {"calendar", K::calendar},
                                          {"test", K::test},
                                          {"achievement", K::achievement}});
}

enum class AlertAction : std::uint8_t { dismiss, snooze, start_focus, open };

std::string_view action_name(AlertAction action);

constexpr auto json_form(json::Tag<AlertAction>) {
  using A = AlertAction;
  return json::unit_enum<A>("AlertAction", {{"dismiss", A::dismiss},
                                            {"snooze", A::snooze},
                                            {"start_focus", A::start_focus},
                                            {"open", A::open}});
}

// A badge drawn on an achievement card.
struct PopupBadge {
  std::string art;
  std::string group;
  std::string frame;
  std::uint32_t stars = 0;
  bool operator==(const PopupBadge&) const = default;
};

constexpr auto json_form(json::Tag<PopupBadge>) {
  using T = PopupBadge;
  return json::record<T>("PopupBadge", json::field<&T::art>("art"), json::field<&T::group>("group"),
                         json::field<&T::frame>("frame"), json::field<&T::stars>("stars"));
}

// Answers true while the session that raised the alert is the current one.
using LeaseCheck = std::shared_ptr<const std::function<bool()>>;

struct Alert {
  std::string title;
  std::string body;
  // Where the alert comes from: a newer alert with the same tag replaces the
  // older one everywhere.
  std::string tag;
  std::vector<PopupBadge> badges;
  // Cancelled when the raising session ends; none for alerts of no session.
  std::optional<async::CancellationToken> lease_token;
  LeaseCheck lease_check;
  AlertKind kind = AlertKind::test;
};

// Whether the alert's session is over (a cancelled token or a check that
// answers false); an alert without a lease never is.
bool session_ended(const Alert& alert);

enum class AlertOutcome : std::uint8_t { System = 0, Popup = 1, Nothing = 2 };

// "system", "popup", "nothing".
std::string_view outcome_text(AlertOutcome outcome);

// A lease on the signed-in session, as an alert carries it.
struct SessionLease {
  async::CancellationToken token;
  LeaseCheck check;
};

// None while nobody is signed in or the session is changing.
std::optional<SessionLease> acquire_session_lease(platform::Shell& app);
void put_lease(Alert& alert, const SessionLease& lease);

// Runs the alert worker under a deadline of 8 seconds (Nothing when it
// passes). Never fails.
boost::asio::awaitable<AlertOutcome> dispatch_alert(platform::Shell& app, Alert alert);

// The alert settings as "config.toml" holds them now (the defaults when the
// file cannot be read). Blocking: reads the file.
config::AlertsConfig load_alerts_config(platform::Shell& app);

}  // namespace sorvane::alert
