#include "feature/tracking/register.hpp"

#include "feature/tracking/commands.hpp"
#include "feature/tracking/records_piece.hpp"
#include "feature/tracking/screenshot_reads.hpp"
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
  f.service<TrackingDesktop>(99, "TrackingDesktop", [](const registry::SetupInputs&) {
    return std::make_shared<TrackingDesktop>(TrackingDesktop{std::make_shared<platform::dialogs::ZenityDialogs>(),
                                                             std::make_shared<platform::reveal::ProcessLauncher>(),
                                                             {}});
  });
  const auto state = router::state<focus_pipeline::TrackingSettingsState>("state");
  const auto desktop = router::state<TrackingDesktop>("desktop");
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
  f.command(router::task<"tracking_open_screenshot_directory">(&tracking_open_screenshot_directory, desktop, state));
  f.command(router::task<"tracking_choose_screenshot_directory">(&tracking_choose_screenshot_directory, desktop, state));
  f.command(router::task<"tracking_use_default_screenshot_directory">(&tracking_use_default_screenshot_directory, state));

  // The screenshot reads of the focus pages.
  const auto slot = router::state<focus::commands::FocusContextSource>("slot");
  const auto tracking = router::state<focus_pipeline::TrackingSettingsState>("tracking");
  f.command(router::task<"focus_list_screenshots">(&focus_list_screenshots, slot, tracking,
                                                   router::arg<std::uint64_t>("fromMs"),
                                                   router::arg<std::uint64_t>("toMs")));
  f.command(router::task<"focus_get_screenshot">(&focus_get_screenshot, slot, tracking,
                                                 router::arg<std::uint64_t>("takenAtMs"),
                                                 router::arg<ScreenshotVariant>("variant")));
  f.command(router::task<"focus_export_screenshot_copy">(
      &focus_export_screenshot_copy, desktop, slot, tracking, router::arg<std::uint64_t>("takenAtMs"),
      router::arg<std::string>("defaultFileName")));
}

}  // namespace sorvane::tracking
