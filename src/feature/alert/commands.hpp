#pragma once
// The alert commands of the pages. They fail with a bare string: a short
// code such as "wrong_window", or a failure text.

#include "feature/alert/alert.hpp"
#include "feature/alert/state.hpp"
#include "kernel/json/codec.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform {
class Shell;
}

namespace sorvane::alert {

struct AchievementPopupArgs {
  std::string title;
  std::string body;
  std::vector<PopupBadge> badges;
  bool operator==(const AchievementPopupArgs&) const = default;
};

constexpr auto json_form(json::Tag<AchievementPopupArgs>) {
  using T = AchievementPopupArgs;
  return json::record<T>("AchievementPopupArgs", json::field<&T::title>("title"), json::field<&T::body>("body"),
                         json::field<&T::badges>("badges"));
}

// The achievement's alert, or "invalid_title" / "invalid_badge": the title
// and body trimmed and cut (80 and 160 characters), at most three badges,
// each checked.
std::expected<Alert, std::string> validate_achievement_args(const AchievementPopupArgs& args);

// The alert that "alert_test" sends, in the interface language of now.
Alert test_alert();

boost::asio::awaitable<std::string> alert_test(std::reference_wrapper<platform::Shell> app);
boost::asio::awaitable<std::expected<void, std::string>> alert_open_system_settings(std::shared_ptr<AlertState> state);

boost::asio::awaitable<std::expected<std::vector<PopupCard>, std::string>> alert_popup_state(
    std::string window, std::shared_ptr<AlertState> state);
boost::asio::awaitable<std::expected<void, std::string>> alert_popup_layout(std::reference_wrapper<platform::Shell> app,
                                                                            std::string window,
                                                                            std::shared_ptr<AlertState> state,
                                                                            double height,
                                                                            std::optional<double> device_pixel_ratio);
boost::asio::awaitable<std::expected<void, std::string>> alert_popup_action(std::reference_wrapper<platform::Shell> app,
                                                                            std::string window,
                                                                            std::shared_ptr<AlertState> state,
                                                                            std::uint32_t id, AlertAction action);
boost::asio::awaitable<std::expected<std::string, std::string>> alert_show_achievement(
    std::reference_wrapper<platform::Shell> app, std::string window, std::shared_ptr<AlertState> state,
    AchievementPopupArgs args);

// Shows the alert as an achievement card if the settings and the screen
// allow it: registers it, watches its session, and presents it.
boost::asio::awaitable<bool> show_achievement_popup(platform::Shell& app, std::shared_ptr<AlertState> state,
                                                    Alert alert);

// The zoom of the page's layout: its device pixel ratio over the window's
// scale factor, between 1 and 4; 1 without a usable ratio.
double popup_zoom(std::optional<double> device_pixel_ratio, double scale_factor);

}  // namespace sorvane::alert
