#pragma once
// Toolbox alerts: each alert is a task of its own that honours the alert
// switches, hands the alert to the worker and tells the pages with
// "toolbox:fired" what was shown. The engine loop never waits for one.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "app/mod/lease_registry.hpp"
#include "feature/toolbox/ports.hpp"
#include "kernel/async/cancellation.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::toolbox {

inline constexpr std::string_view kAlertsLogTarget = "sorvane_client_lib::feature::toolbox::engine::alerts";

struct ToolboxAlert {
  platform::Shell* app = nullptr;
  std::shared_ptr<AlertPort> alerts;
  AlertKind kind = AlertKind::reminder;
  std::string title;
  std::string body;
  async::CancellationToken token;  // a child of the session's
  session::SessionCommitGate gate;
};

// {"kind","title","body","os_delivered"}.
std::string serialize_toolbox_fired(AlertKind kind, std::string_view title, std::string_view body, bool os_delivered);

// "pomodoro" for the pomodoro kinds; a key of the texts for a reminder.
std::string alert_topic_key(AlertKind kind, std::string_view title, std::string_view body);

boost::asio::awaitable<void> deliver_toolbox_alert(ToolboxAlert alert);

// Starts the alert's task and returns at once.
void raise_toolbox_alert(ToolboxAlert alert);

}  // namespace sorvane::toolbox
