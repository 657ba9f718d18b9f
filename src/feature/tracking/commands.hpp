#pragma once
// The pages' tracking commands: the settings view and the clear of the
// current screenshot folder in two steps. Each answers {"code","message"}.

#include "feature/tracking/clear_plans.hpp"

namespace sorvane::tracking {

template <class T>
using Reply = boost::asio::awaitable<std::expected<T, cmd_ctx::CodeMessageError>>;

Reply<TrackingSettingsView> tracking_get_settings(std::shared_ptr<focus_pipeline::TrackingSettingsState> state);
Reply<ScreenshotClearPreview> tracking_prepare_screenshot_clear(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state);
Reply<ScreenshotClearOutcome> tracking_execute_screenshot_clear(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state, std::string token);

}  // namespace sorvane::tracking
