#include "feature/tracking/register.hpp"

#include "feature/tracking/tracking_state.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::tracking {

void register_tracking(registry::Feature& f) {
  f.service<focus_pipeline::TrackingSettingsState>(
      10, "TrackingSettingsState",
      [](const registry::SetupInputs& in) -> std::shared_ptr<focus_pipeline::TrackingSettingsState> {
        auto file = std::make_shared<config::ConfigFile>(config::config_file_path(in.folders),
                                                         std::make_shared<async::SystemClock>());
        return std::make_shared<TrackingSettingsStateImpl>(std::move(file));
      });
}

}  // namespace sorvane::tracking
