#include "feature/focus/assembly/screenshot_gate.hpp"

#include "feature/focus/assembly/tracker_piece.hpp"
#include "feature/focus/screenshot/screenshot_pair.hpp"

namespace sorvane::focus_assembly {

namespace {

// Captures through the tracker's desktop, opened (if it is not yet) when the
// first capture runs, on the blocking pool: an X server that does not answer
// never holds up the sign-in.
class TrackerScreenshotCapture final : public focus_pipeline::ScreenshotCapture {
 public:
  explicit TrackerScreenshotCapture(std::shared_ptr<TrackerAssembly> tracker) : tracker_(std::move(tracker)) {}
  std::expected<focus_pipeline::ScreenshotFrame, focus_pipeline::ScreenshotError> capture_foreground_frame(
      std::uint32_t trigger_pid) override {
    auto desktop = tracker_->platform();
    if (!desktop) {
      return std::unexpected(
          focus_pipeline::ScreenshotError{focus_pipeline::ScreenshotError::Kind::Capture, desktop.error().reason});
    }
    return focus::PlatformScreenshotCapture(*desktop).capture_foreground_frame(trigger_pid);
  }

 private:
  std::shared_ptr<TrackerAssembly> tracker_;
};

}  // namespace

std::optional<focus_pipeline::GateContext> tracker_screenshot_gate(platform::Shell& app, ScreenshotGateInputs in) {
  auto tracker = std::dynamic_pointer_cast<TrackerAssembly>(app.states().try_get<assembly::FocusTrackerPiece>());
  if (!tracker || !in.tracking || !in.blocking) return std::nullopt;
  return focus_pipeline::GateContext{
      .preferences = app.states().try_get<focus_pipeline::PreferencesCache>(),
      .tracking = std::move(in.tracking),
      .pool = std::move(in.pool),
      .device_id = in.device,
      .session_key = in.session_key,
      .generation = in.generation,
      .executor = app.executor(),
      .blocking = *in.blocking,
      .capture = std::make_shared<TrackerScreenshotCapture>(std::move(tracker)),
      .writer = std::make_shared<focus::DiskScreenshotWriter>(),
      .local_app_data = std::move(in.local_app_data),
      .zone = nullptr,
  };
}

}  // namespace sorvane::focus_assembly
