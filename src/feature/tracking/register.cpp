#include "feature/tracking/register.hpp"

#include "feature/tracking/commands.hpp"
#include "feature/tracking/records_piece.hpp"
#include "feature/tracking/tracking_state.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::tracking {

void register_tracking(registry::Feature& f) {
  // One state for the process: the assembly's piece is built after it and
  // works on the same one.
  auto built = std::make_shared<std::shared_ptr<TrackingSettingsStateImpl>>();
  f.service<focus_pipeline::TrackingSettingsState>(
      10, "TrackingSettingsState",
      [built](const registry::SetupInputs& in) -> std::shared_ptr<focus_pipeline::TrackingSettingsState> {
        auto file = std::make_shared<config::ConfigFile>(config::config_file_path(in.folders),
                                                         std::make_shared<async::SystemClock>());
        *built = std::make_shared<TrackingSettingsStateImpl>(std::move(file), in.folders.local_app_dir(), in.blocking);
        return *built;
      });
  assembly::provide<assembly::FocusRecordsPiece>(
      f, [built](const registry::SetupInputs& in) -> std::shared_ptr<assembly::FocusRecordsPiece> {
        if (!*built) return nullptr;
        return std::make_shared<TrackingRecordsPiece>(*built, in.blocking, in.folders);
      });
  const auto state = router::state<focus_pipeline::TrackingSettingsState>("state");
  f.command(router::task<"tracking_get_settings">(&tracking_get_settings, state));
  f.command(router::task<"tracking_update_settings">(&tracking_update_settings, router::app(), state,
                                                      router::arg<TrackingUpdateSettingsArgs>("args")));
  f.command(router::task<"tracking_prepare_screenshot_clear">(&tracking_prepare_screenshot_clear, state));
  f.command(router::task<"tracking_prepare_previous_screenshot_clear">(&tracking_prepare_previous_screenshot_clear, state,
                                                                        router::arg<std::string>("directory")));
  f.command(router::task<"tracking_execute_previous_screenshot_clear">(&tracking_execute_previous_screenshot_clear, state,
                                                                        router::arg<std::string>("token")));
  f.command(router::task<"tracking_execute_screenshot_clear">(&tracking_execute_screenshot_clear, state,
                                                               router::arg<std::string>("token")));
}

}  // namespace sorvane::tracking
