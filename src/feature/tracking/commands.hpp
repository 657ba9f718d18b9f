#pragma once
// The pages' tracking commands: the settings view, the screenshot folder
// (shown, moved to a picked folder or back to the default) and the clear of
// a screenshot folder in two steps. Each answers {"code","message"}.

#include "feature/tracking/clear_plans.hpp"
#include "feature/tracking/desktop.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::tracking {

struct DocumentAppChoiceArgs {
  std::string bundle_id;
  bool enabled = false;
};
struct WindowTitleChoiceArgs {
  std::string bundle_id;
  bool record = false;
};
// Every key optional; absent or null leaves the setting as it is.
struct TrackingUpdateSettingsArgs {
  std::optional<bool> detect_audio_output_active;
  std::optional<bool> detect_audio_input_active;
  std::optional<bool> screenshot_enabled;
  std::optional<std::string> screenshot_filter_mode;
  std::optional<std::vector<std::string>> screenshot_blacklist;
  std::optional<std::vector<std::string>> screenshot_whitelist;
  std::optional<DocumentAppChoiceArgs> document_app;
  std::optional<WindowTitleChoiceArgs> window_title_app;
};

constexpr auto json_form(json::Tag<DocumentAppChoiceArgs>) {
  using T = DocumentAppChoiceArgs;
  return json::record<T>("struct DocumentAppChoiceArgs", json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::enabled>("enabled"));
}
constexpr auto json_form(json::Tag<WindowTitleChoiceArgs>) {
  using T = WindowTitleChoiceArgs;
  return json::record<T>("struct WindowTitleChoiceArgs", json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::record>("record"));
}
constexpr auto json_form(json::Tag<TrackingUpdateSettingsArgs>) {
  using T = TrackingUpdateSettingsArgs;
  return json::record<T>(
      "struct TrackingUpdateSettingsArgs", json::field<&T::detect_audio_output_active>("detect_audio_output_active"),
      json::field<&T::detect_audio_input_active>("detect_audio_input_active"),
      json::field<&T::screenshot_enabled>("screenshot_enabled"),
      json::field<&T::screenshot_filter_mode>("screenshot_filter_mode"),
      json::field<&T::screenshot_blacklist>("screenshot_blacklist"),
      json::field<&T::screenshot_whitelist>("screenshot_whitelist"), json::field<&T::document_app>("document_app"),
      json::field<&T::window_title_app>("window_title_app"));
}

// Blocking: applies the update to a copy of the settings, normalises and
// saves it, then keeps it in memory.
Result<void> save_tracking_settings(TrackingSettingsStateImpl& state, const TrackingUpdateSettingsArgs& args);

template <class T>
using Reply = boost::asio::awaitable<std::expected<T, cmd_ctx::CodeMessageError>>;

Reply<TrackingSettingsView> tracking_get_settings(std::shared_ptr<focus_pipeline::TrackingSettingsState> state);
Reply<TrackingSettingsView> tracking_update_settings(platform::Shell& app,
                                                     std::shared_ptr<focus_pipeline::TrackingSettingsState> state,
                                                     TrackingUpdateSettingsArgs args);
Reply<ScreenshotClearPreview> tracking_prepare_screenshot_clear(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state);
Reply<ScreenshotClearOutcome> tracking_execute_screenshot_clear(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state, std::string token);

Reply<ScreenshotClearPreview> tracking_prepare_previous_screenshot_clear(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state, std::string directory);
Reply<ScreenshotClearOutcome> tracking_execute_previous_screenshot_clear(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state, std::string token);

Reply<void> tracking_open_screenshot_directory(std::shared_ptr<TrackingDesktop> desktop,
                                              std::shared_ptr<focus_pipeline::TrackingSettingsState> state);
// None: the user cancelled the picker.
Reply<std::optional<TrackingSettingsView>> tracking_choose_screenshot_directory(
    std::shared_ptr<TrackingDesktop> desktop, std::shared_ptr<focus_pipeline::TrackingSettingsState> state);
Reply<TrackingSettingsView> tracking_use_default_screenshot_directory(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state);

}  // namespace sorvane::tracking
