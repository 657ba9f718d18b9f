#pragma once
// The toolbox as the alert feature sees it, both ways: the toolbox's alerts go
// to the alert worker, and the alert actions reach the toolbox's context and
// window.

#include <functional>
#include <memory>
#include <optional>

#include "feature/alert/alert.hpp"
#include "feature/alert/toolbox_port.hpp"
#include "feature/toolbox/ports.hpp"
#include "kernel/async/blocking.hpp"

namespace sorvane::toolbox {

// The worker's form of a toolbox alert: same texts, tag and kind, the same
// session binding.
alert::Alert to_worker_alert(Alert alert);
AlertOutcome from_worker_outcome(alert::AlertOutcome outcome);

// The alert port over the alert worker; the switches read with `load_config`
// on the blocking pool.
std::shared_ptr<AlertPort> worker_alerts(std::function<config::AlertsConfig()> load_config,
                                         std::optional<async::BlockingPool> blocking);

// What the alert actions are given of the toolbox (a process state).
std::shared_ptr<alert::ToolboxAccess> toolbox_alert_access();

}  // namespace sorvane::toolbox
