#pragma once
// What a button of a card or of a desktop notification does: dismiss,
// snooze for five minutes, start a focus phase, or open what the alert is
// about. Each registered alert takes one action.

#include "feature/alert/alert.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace sorvane::platform {
class Shell;
}

namespace sorvane::alert {

class AlertState;

inline constexpr std::chrono::seconds kSnooze{300};

// Removes the alert's cards and forgets the alert; then, unless it was
// dismissed, not registered or its session is over, starts the action's
// task. Returns at once.
void handle_popup_action(platform::Shell& app, const std::shared_ptr<AlertState>& state, std::uint64_t id,
                         AlertAction action);

// A click on a desktop notification, with its button's key.
void on_toast_activated(platform::Shell& app, const std::shared_ptr<AlertState>& state, std::uint64_t id,
                        const std::string& activation);

boost::asio::awaitable<void> run_alert_action(platform::Shell& app, std::shared_ptr<AlertState> state,
                                              AlertAction action, Alert alert);

// Brings up where the alert's kind leads.
boost::asio::awaitable<void> open_alert_target(platform::Shell& app, AlertKind kind);

}  // namespace sorvane::alert
