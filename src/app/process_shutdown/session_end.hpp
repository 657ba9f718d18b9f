#pragma once
// The ways the process leaves: the session end (SIGTERM, SIGHUP: the user's
// session is going away), which exits 0 at once after the exit flush; and
// the final exit of the shell's loop, which queues the pending telemetry
// events first. Both run the exit flush, which runs once whoever asks.

#include "app/process_shutdown/exit_flush.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvane::platform {
class Shell;
}

namespace sorvane::process_shutdown {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::app::process_shutdown";

// Set on the final exit and at the session end, never cleared; read by
// watchdogs that must stop watching.
bool process_exiting() noexcept;
void set_process_exiting() noexcept;

// The signed-in user's id, none when nobody is signed in or the
// authentication state is not registered yet.
std::optional<std::string> signed_in_user(platform::Shell& app);

// Queues the pending telemetry events (forced) with the signed-in user, when
// the telemetry state is registered.
void flush_before_exit(platform::Shell& app);

// What the exit side needs of other parts of the program.
struct ExitServices {
  // Records the web view runtime's verdict for the next start.
  std::function<void(platform::Shell&)> settle_webview_runtime_at_exit;
  // Ends the process; tests end nothing.
  std::function<void(int code)> end_process;
};

class ExitSide {
 public:
  explicit ExitSide(ExitServices services);

  ExitFlush& flush() { return flush_; }

  // Keeps the shell for the session-end action; a second call changes
  // nothing. Until then a session end only flushes and exits.
  void install_session_end_hook(platform::Shell& app);

  // The session ended: marks the process exiting, lets the web view runtime
  // settle and queues the telemetry events (once the hook is installed),
  // runs the exit flush within its limit and ends the process with code 0.
  // Any thread; an exception of the action is dropped.
  void on_session_end();

  void settle_webview_runtime(platform::Shell& app);

 private:
  ExitServices services_;
  ExitFlush flush_;
  std::mutex mutex_;
  platform::Shell* hooked_ = nullptr;
};

}  // namespace sorvane::process_shutdown
