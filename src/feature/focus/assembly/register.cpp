#include "feature/focus/assembly/register.hpp"

#include "feature/focus/assembly/tracker_piece.hpp"
#include "app/process_shutdown/exit_flush.hpp"
#include "feature/focus/poll/poll_loop.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::focus_assembly {

void register_focus_tracking(registry::Feature& f) {
  // A tracker thread that missed its stop holds only its own closed channel;
  // it is joined before the vault closes rather than left running.
  process_shutdown::add_process_exit_step(process_shutdown::kVaultCloseOrder - 100, "focus tracker threads",
                                          [] { focus::join_late_tracker_threads(std::chrono::seconds(2)); });
  assembly::provide<assembly::FocusTrackerPiece>(
      f, [](const registry::SetupInputs& in) -> std::shared_ptr<assembly::FocusTrackerPiece> {
        return std::make_shared<TrackerAssembly>(platform::focus::process_environment(),
                                                 std::make_shared<async::SystemClock>(), in.blocking);
      });
}

}  // namespace sorvane::focus_assembly
