#include "feature/focus/assembly/screenshot_gate.hpp"

#include "feature/focus/assembly/tracker_piece.hpp"
#include "feature/focus/screenshot/screenshot_pair.hpp"

namespace sorvane::focus_assembly {

std::optional<focus_pipeline::GateContext> tracker_screenshot_gate(platform::Shell& app, ScreenshotGateInputs in) {
  auto tracker = std::dynamic_pointer_cast<TrackerAssembly>(app.states().try_get<assembly::FocusTrackerPiece>());
  if (!tracker || !in.tracking || !in.blocking) return std::nullopt;
  auto desktop = tracker->platform();
  if (!desktop) return std::nullopt;
  return focus_pipeline::GateContext{
      .preferences = app.states().try_get<focus_pipeline::PreferencesCache>(),
      .tracking = std::move(in.tracking),
      .pool = std::move(in.pool),
      .device_id = in.device,
      .session_key = in.session_key,
      .generation = in.generation,
      .executor = app.executor(),
      .blocking = *in.blocking,
      .capture = std::make_shared<focus::PlatformScreenshotCapture>(*desktop),
      .writer = std::make_shared<focus::DiskScreenshotWriter>(),
      .local_app_data = std::move(in.local_app_data),
      .zone = nullptr,
  };
}

}  // namespace sorvane::focus_assembly
