#pragma once
// What setup calls in the subsystems that are not part of this build yet,
// each through one operation here. The defaults are the stand-ins: they do
// nothing, or the least their callers rely on. A subsystem that joins the
// build replaces its operations.

#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/teardown/teardown.hpp"
#include "app/process_shutdown/events_report.hpp"
#include "app/session_payloads/session_payloads.hpp"
#include "app/startup/startup.hpp"
#include "kernel/async/oneshot.hpp"
#include "lib/setup/exit_gate.hpp"
#include "lib/setup/update_triggers.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvane::platform {
class Shell;
}
namespace sorvane::registry {
class FeatureRegistry;
struct SetupInputs;
}

namespace sorvane::setup {

// Failures that stop start-up, with their debug forms.
struct ControlledExitResourceError {
  std::string resource;
  std::string debug() const;  // MissingManagedResource { resource: "<name>" }
};
enum class UpdateTelemetryQueueError : std::uint8_t { ZeroCapacity, NoRuntime };
std::string_view debug_form(UpdateTelemetryQueueError e);

enum class CrashUpload : std::uint8_t { uploaded, deferred, nothing };

// What the update service is started with.
struct UpdateServiceInputs {
  bool state_store_opened = false;
  bool trust_roots = false;
  ProcessExitHandle exit_handle;
  std::filesystem::path app_data_dir;
  std::chrono::system_clock::time_point process_start;
};

class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // Web view runtime, window hooks and UI liveness.
  virtual std::expected<void, std::string> fit_main_window_to_work_area(platform::Shell&, bool startup);
  virtual void apply_main_window_geometry(platform::Shell&);
  virtual void start_ui_liveness_watchdog(platform::Shell&, const std::filesystem::path& app_data_dir);
  virtual void install_webview_visibility_tracking(platform::Shell&);
  virtual void install_webview_recovery(platform::Shell&);
  virtual void settle_webview_runtime_at_exit(platform::Shell&);

  // Telemetry, crash reports, diagnostics.
  virtual void migrate_crash_reports(const std::filesystem::path& app_data_dir);
  virtual process_shutdown::TelemetryState new_telemetry_client(const std::filesystem::path& app_data_dir,
                                                                std::string_view api_endpoint);
  virtual boost::asio::awaitable<CrashUpload> upload_last_crash_report(process_shutdown::TelemetryState);
  virtual void start_diagnostics(platform::Shell&, const process_shutdown::TelemetryState&);
  virtual boost::asio::awaitable<void> run_diagnostics_task(platform::Shell&, process_shutdown::TelemetryState);

  // Update policy, runtime and start-up.
  virtual bool verify_compiled_trust_roots(platform::Shell&);
  virtual std::expected<void, UpdateTelemetryQueueError> create_update_telemetry_queue(
      const process_shutdown::TelemetryState&);
  // Fails, touching nothing, when the store's path is not absolute.
  virtual std::expected<void, std::string> open_update_state_store(const std::filesystem::path& app_data_dir);
  // The stand-in checks only the states of the features in this build.
  virtual std::expected<void, ControlledExitResourceError> build_update_shutdown_runtime(platform::Shell&);
  virtual void spawn_update_temp_cleanup(std::string_view product_name);
  // The coordinator behind the update command service.
  virtual std::shared_ptr<UpdateCoordinator> start_update_service(platform::Shell&, UpdateServiceInputs inputs);
  // Refused after the first binding with "update transport bridge is already bound".
  virtual std::expected<void, std::string> bind_update_transport_bridge();
  virtual std::shared_ptr<UpdateTriggerSink> update_trigger_sink();
  virtual TriggerSources trigger_sources();
  virtual void start_update_state_pump(platform::Shell&);
  // Decides the first window; a signal when a staged update installs first.
  virtual std::optional<async::OneshotReceiver<std::monostate>> run_update_startup(
      platform::Shell&, const std::vector<std::string>& args);
  virtual bool is_forced_update_active(platform::Shell&);

  // Authentication: who the stored sign-in belongs to, asked of the service.
  virtual startup::FetchCurrentUser fetch_current_user(platform::Shell&);

  // What the account teardown is timed and run with; setup gives it once the
  // runtime exists.
  void set_teardown_env(teardown::TeardownEnv env) { teardown_env_ = std::move(env); }

  // Assembly, teardown and the focus loop's configuration. The stand-in
  // publishes the session's lease, runs the user feature's preference steps
  // and loops, and publishes a focus runtime.
  virtual boost::asio::awaitable<void> post_login_assembly(platform::Shell&, session::LoggedInPayload);
  virtual boost::asio::awaitable<void> run_logout_teardown_event(platform::Shell&, std::uint64_t auth_epoch);
  virtual boost::asio::awaitable<void> push_poll_config(platform::Shell&);

  // Windows, tray, sounds and toasts. The alert step registers the alert
  // state over the desktop's services and clears the old sound cache.
  virtual void init_alert_sounds(platform::Shell&, const registry::SetupInputs&);
  virtual boost::asio::awaitable<void> run_placement_persistence(platform::Shell&);
  virtual boost::asio::awaitable<void> run_display_layout_watch(platform::Shell&);
  virtual void register_toast_identity(platform::Shell&);
  virtual void check_autostart_registration();
  virtual std::expected<void, std::string> create_tray(platform::Shell&);

  // Set by setup: the states this build declares, and the exit flush run on
  // the blocking pool.
  const registry::FeatureRegistry* registry = nullptr;
  std::function<boost::asio::awaitable<void>()> run_exit_flush;
  process_shutdown::ExitSide* exits = nullptr;

 private:
  bool bridge_bound_ = false;
  std::optional<teardown::TeardownEnv> teardown_env_;
};

// The states the controlled exit needs, in the order it looks them up; a
// name this build declares but has not registered is missing.
std::expected<void, ControlledExitResourceError> check_controlled_exit_resources(
    platform::Shell& app, const registry::FeatureRegistry& registry);

// The crash-report upload, tried again after 60 s, 300 s and 1800 s while
// it ends deferred.
boost::asio::awaitable<void> run_crash_report_upload_task(std::function<boost::asio::awaitable<CrashUpload>()> upload,
                                                          std::shared_ptr<async::Clock> clock);

}  // namespace sorvane::setup
