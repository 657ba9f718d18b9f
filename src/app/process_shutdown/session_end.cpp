#include "app/process_shutdown/session_end.hpp"

#include "app/process_shutdown/events_report.hpp"
#include "feature/auth/auth_state.hpp"
#include "kernel/token/token_session.hpp"
#include "platform/shell/shell.hpp"

#include <cstdlib>

namespace sorvane::process_shutdown {
namespace {

std::atomic<bool> g_process_exiting{false};

}  // namespace

bool process_exiting() noexcept { return g_process_exiting.load(std::memory_order_acquire); }
void set_process_exiting() noexcept { g_process_exiting.store(true, std::memory_order_release); }

std::optional<std::string> signed_in_user(platform::Shell& app) {
  auto auth = app.states().try_get<auth::AuthState>();
  if (!auth || !auth->tokens) return std::nullopt;
  return auth->tokens->current_user_id();
}

void flush_before_exit(platform::Shell& app) {
  auto telemetry = app.states().try_get<TelemetryState>();
  if (!telemetry) return;
  enqueue_telemetry_event(*telemetry, signed_in_user(app), true);
}

ExitSide::ExitSide(ExitServices services) : services_(std::move(services)) {
  if (!services_.end_process) services_.end_process = [](int code) { std::_Exit(code); };
}

void ExitSide::install_session_end_hook(platform::Shell& app) {
  std::lock_guard lock(mutex_);
  if (hooked_ == nullptr) hooked_ = &app;
}

void ExitSide::settle_webview_runtime(platform::Shell& app) {
  if (services_.settle_webview_runtime_at_exit) services_.settle_webview_runtime_at_exit(app);
}

void ExitSide::on_session_end() {
  set_process_exiting();
  platform::Shell* app = nullptr;
  {
    std::lock_guard lock(mutex_);
    app = hooked_;
  }
  if (app != nullptr) {
    try {
      settle_webview_runtime(*app);
      flush_before_exit(*app);
    } catch (...) {
      // The session is ending either way.
    }
  }
  flush_.run_once();
  services_.end_process(0);
}

}  // namespace sorvane::process_shutdown
