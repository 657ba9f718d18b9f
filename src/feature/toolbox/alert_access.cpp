#include "feature/toolbox/alert_access.hpp"

#include "feature/toolbox/mod.hpp"
#include "feature/toolbox/window.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

alert::Alert to_worker_alert(Alert a) {
  alert::Alert out;
  out.title = std::move(a.title);
  out.body = std::move(a.body);
  out.tag = std::move(a.tag);
  switch (a.kind) {
    case AlertKind::pomodoro_focus:
      out.kind = alert::AlertKind::pomodoro_focus;
      break;
    case AlertKind::pomodoro_break:
      out.kind = alert::AlertKind::pomodoro_break;
      break;
    case AlertKind::reminder:
      out.kind = alert::AlertKind::reminder;
      break;
  }
  out.lease_token = std::move(a.lease_token);
  if (a.lease_check) out.lease_check = std::make_shared<const std::function<bool()>>(std::move(a.lease_check));
  return out;
}

AlertOutcome from_worker_outcome(alert::AlertOutcome outcome) {
  switch (outcome) {
    case alert::AlertOutcome::System:
      return AlertOutcome::system;
    case alert::AlertOutcome::Popup:
      return AlertOutcome::popup;
    case alert::AlertOutcome::Nothing:
      break;
  }
  return AlertOutcome::nothing;
}

namespace {

class WorkerAlerts final : public AlertPort {
 public:
  WorkerAlerts(std::function<config::AlertsConfig()> load, std::optional<async::BlockingPool> blocking)
      : switches_(stand_in_alerts(std::move(load), std::move(blocking))) {}

  asio::awaitable<std::expected<config::AlertsConfig, std::string>> load_alerts_config() override {
    co_return co_await switches_->load_alerts_config();
  }
  asio::awaitable<AlertOutcome> dispatch_alert(Alert a, platform::Shell& app) override {
    co_return from_worker_outcome(co_await alert::dispatch_alert(app, to_worker_alert(std::move(a))));
  }

 private:
  std::shared_ptr<AlertPort> switches_;  // its reading of the switches only
};

class Hold final : public alert::ToolboxContextHold {
 public:
  Hold(platform::Shell& app, ContextGuard guard) : app_(app), guard_(std::move(guard)) {}

  std::expected<void, std::string> start_pomodoro_focus(std::int64_t now_ms) override {
    auto change = toolbox::start_pomodoro_focus(*guard_, now_ms);
    if (!change) return std::unexpected(change.error().message);
    change_ = std::move(*change);
    return {};
  }
  std::expected<void, std::string> commit_toolbox_change() override {
    if (!change_) return std::unexpected(std::string("no change"));
    auto done = toolbox::commit_toolbox_change(app_, *guard_, std::move(*change_));
    change_.reset();
    if (!done) return std::unexpected(done.error().message);
    return {};
  }

 private:
  platform::Shell& app_;
  ContextGuard guard_;
  std::optional<ToolboxChange> change_;
};

class Access final : public alert::ToolboxAccess {
 public:
  asio::awaitable<std::unique_ptr<alert::ToolboxContextHold>> acquire_toolbox_context(platform::Shell& app) override {
    auto slot = app.states().try_get<ToolboxStateSlot>();
    if (!slot) co_return nullptr;
    ContextGuard guard = co_await toolbox::acquire_toolbox_context(*slot);
    if (!guard) co_return nullptr;
    co_return std::make_unique<Hold>(app, std::move(guard));
  }
  asio::awaitable<std::expected<void, std::string>> open_toolbox_window(platform::Shell& app) override {
    co_return co_await toolbox::open_toolbox_window(app, "main");
  }
};

}  // namespace

std::shared_ptr<AlertPort> worker_alerts(std::function<config::AlertsConfig()> load_config,
                                         std::optional<async::BlockingPool> blocking) {
  return std::make_shared<WorkerAlerts>(std::move(load_config), std::move(blocking));
}

std::shared_ptr<alert::ToolboxAccess> toolbox_alert_access() { return std::make_shared<Access>(); }

}  // namespace sorvane::toolbox
