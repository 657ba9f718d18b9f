#include "lib/setup/neighbours.hpp"

#include "app/assembly/assembly.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/alert/register.hpp"
#include "feature/auth/current_user.hpp"
#include "app/focus_pipeline/poll_config.hpp"
#include "app/mod/lease_registry.hpp"

#include "kernel/logging/log.hpp"
#include "lib/registry/feature_registry.hpp"
#include "lib/router/main_window.hpp"
#include "platform/shell/shell.hpp"

#include <algorithm>

namespace sorvane::setup {
namespace {

constexpr std::string_view kStartupTarget = "sorvane_client_lib::app::update_startup";

constexpr std::string_view kControlledExitStates[] = {
    "AssemblyGuard",        "FocusRuntimeSlot",   "FocusStateSlot",      "ActivityTagRuntimeSlot",
    "ActivityTagStateSlot", "NotesRuntimeSlot",   "NotesStateSlot",      "ToolboxRuntimeSlot",
    "ToolboxStateSlot",     "CalendarRuntimeSlot", "CalendarStateSlot",  "PixelartStateSlot",
    "UserSseSlot",          "RoomSseSlot",        "TrackingSettingsState"};

bool has_arg(const std::vector<std::string>& args, std::string_view arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

}  // namespace

std::string ControlledExitResourceError::debug() const {
  return "MissingManagedResource { resource: \"" + resource + "\" }";
}

std::string_view debug_form(UpdateTelemetryQueueError e) {
  return e == UpdateTelemetryQueueError::ZeroCapacity ? "ZeroCapacity" : "NoRuntime";
}

std::expected<void, ControlledExitResourceError> check_controlled_exit_resources(
    platform::Shell& app, const registry::FeatureRegistry& registry) {
  for (std::string_view name : kControlledExitStates) {
    for (const registry::StateEntry& entry : registry.states()) {
      if (entry.name == name && !app.states().contains(entry.type)) {
        return std::unexpected(ControlledExitResourceError{std::string(name)});
      }
    }
  }
  return {};
}

std::expected<void, std::string> Neighbours::fit_main_window_to_work_area(platform::Shell&, bool) { return {}; }
void Neighbours::apply_main_window_geometry(platform::Shell&) {}
void Neighbours::start_ui_liveness_watchdog(platform::Shell&, const std::filesystem::path&) {}
void Neighbours::install_webview_visibility_tracking(platform::Shell&) {}
void Neighbours::install_webview_recovery(platform::Shell&) {}
void Neighbours::settle_webview_runtime_at_exit(platform::Shell&) {}

void Neighbours::migrate_crash_reports(const std::filesystem::path&) {}
process_shutdown::TelemetryState Neighbours::new_telemetry_client(const std::filesystem::path&, std::string_view) {
  return process_shutdown::new_stand_in_telemetry();
}
boost::asio::awaitable<CrashUpload> Neighbours::upload_last_crash_report(process_shutdown::TelemetryState) {
  co_return CrashUpload::nothing;
}
void Neighbours::start_diagnostics(platform::Shell&, const process_shutdown::TelemetryState&) {}
boost::asio::awaitable<void> Neighbours::run_diagnostics_task(platform::Shell&, process_shutdown::TelemetryState) {
  co_return;
}

bool Neighbours::verify_compiled_trust_roots(platform::Shell&) { return false; }
std::expected<void, UpdateTelemetryQueueError> Neighbours::create_update_telemetry_queue(
    const process_shutdown::TelemetryState&) {
  return {};
}
std::expected<void, std::string> Neighbours::open_update_state_store(const std::filesystem::path& app_data_dir) {
  const auto path = app_data_dir / "client-update-state.json";
  if (!path.is_absolute() || !path.has_parent_path()) return std::unexpected("update state path is not absolute");
  return {};
}
std::expected<void, ControlledExitResourceError> Neighbours::build_update_shutdown_runtime(platform::Shell& app) {
  if (registry == nullptr) return {};
  return check_controlled_exit_resources(app, *registry);
}
void Neighbours::spawn_update_temp_cleanup(std::string_view) {}
std::shared_ptr<UpdateCoordinator> Neighbours::start_update_service(platform::Shell&, UpdateServiceInputs inputs) {
  return std::make_shared<StandInCoordinator>(*exits, std::move(inputs.exit_handle), run_exit_flush);
}
std::expected<void, std::string> Neighbours::bind_update_transport_bridge() {
  if (bridge_bound_) return std::unexpected("update transport bridge is already bound");
  bridge_bound_ = true;
  return {};
}
std::shared_ptr<UpdateTriggerSink> Neighbours::update_trigger_sink() { return std::make_shared<StandInTriggerSink>(); }
TriggerSources Neighbours::trigger_sources() { return {}; }
void Neighbours::start_update_state_pump(platform::Shell&) {}

std::optional<async::OneshotReceiver<std::monostate>> Neighbours::run_update_startup(
    platform::Shell& app, const std::vector<std::string>& args) {
  // No staged update, no record of one finished while the user was away and
  // no remembered UI stall in this build: only a start at sign-in keeps the
  // main window hidden.
  if (has_arg(args, "--autostart")) {
    SLOG_INFO(kStartupTarget, "started at sign-in; main window stays hidden");
  } else {
    router::show_main_window(app);
  }
  return std::nullopt;
}
bool Neighbours::is_forced_update_active(platform::Shell&) { return false; }

startup::FetchCurrentUser Neighbours::fetch_current_user(platform::Shell& app) {
  return [&app]() -> boost::asio::awaitable<std::expected<std::string, startup::FetchUserError>> {
    auto state = app.states().try_get<auth::AuthState>();
    if (!state) co_return std::unexpected(startup::FetchUserError{token::TokenError::no_session()});
    auto found = co_await auth::fetch_current_user(*state);
    if (found) co_return std::move(found->id);
    if (const auto* t = std::get_if<token::TokenError>(&found.error())) {
      co_return std::unexpected(startup::FetchUserError{*t});
    }
    co_return std::unexpected(startup::FetchUserError{std::get<auth::AuthCmdError>(found.error()).code});
  };
}

boost::asio::awaitable<void> Neighbours::post_login_assembly(platform::Shell& app, session::LoggedInPayload payload) {
  if (!teardown_env_) co_return;
  co_await assembly::post_login_assembly(app, std::move(payload),
                                         assembly::AssemblyEnv{teardown_env_->clock, teardown_env_->blocking, {}, {}});
}
boost::asio::awaitable<void> Neighbours::run_logout_teardown_event(platform::Shell& app, std::uint64_t epoch) {
  if (teardown_env_) co_await teardown::run_logout_teardown_event(app, *teardown_env_, epoch);
}
boost::asio::awaitable<void> Neighbours::push_poll_config(platform::Shell& app) {
  co_await focus_pipeline::push_poll_config(app);
}

void Neighbours::init_alert_sounds(platform::Shell& app, const registry::SetupInputs& inputs) {
  alert::init_alert_state(app, inputs);
}
boost::asio::awaitable<void> Neighbours::run_placement_persistence(platform::Shell&) { co_return; }
boost::asio::awaitable<void> Neighbours::run_display_layout_watch(platform::Shell&) { co_return; }
void Neighbours::register_toast_identity(platform::Shell&) {}
void Neighbours::check_autostart_registration() {}
std::expected<void, std::string> Neighbours::create_tray(platform::Shell&) { return {}; }

boost::asio::awaitable<void> run_crash_report_upload_task(std::function<boost::asio::awaitable<CrashUpload>()> upload,
                                                          std::shared_ptr<async::Clock> clock) {
  using namespace std::chrono_literals;
  constexpr std::chrono::seconds kRetries[] = {60s, 300s, 1800s};
  for (std::size_t attempt = 0;; ++attempt) {
    if (co_await upload() != CrashUpload::deferred || attempt == std::size(kRetries)) co_return;
    co_await clock->sleep(kRetries[attempt]);
  }
}

}  // namespace sorvane::setup
