#pragma once
// The alert pop-up: a small borderless window "alert-popup" in the
// bottom-right corner of the work area that shows up to three alert cards.
// The page draws the cards of "alert:popup", asks for its size with
// "alert_popup_layout" (which places and shows the window) and reports
// button presses with "alert_popup_action". A show waits at most 4 seconds
// for the window to appear; a watch reports a late or missing appearance.

#include "feature/alert/alert.hpp"
#include "feature/alert/state.hpp"
#include "kernel/json/codec.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform {
class Shell;
}

namespace sorvane::alert {

inline constexpr std::string_view kPopupLabel = "alert-popup";
inline constexpr std::string_view kPopupEvent = "alert:popup";
inline constexpr std::chrono::seconds kAppearWait{4};
inline constexpr std::chrono::seconds kAppearWatch{64};
inline constexpr std::chrono::seconds kAchievementCard{7};
inline constexpr std::chrono::seconds kReminderCard{12};

// The card of a registered alert, in the interface language of now.
PopupCard build_popup_card(std::uint64_t id, const Alert& alert);

// Sends the queue to the pop-up's page; hides the window when it is empty.
void publish_popup_queue(platform::Shell& app, AlertState& state);
// Removes the cards of the alert, publishing when any went.
void remove_popup_card(platform::Shell& app, AlertState& state, std::uint64_t id);

// The window, made from the widget registry's entry when missing.
std::expected<void, std::string> ensure_alert_popup_window(platform::Shell& app);

// Queues the alert's card (registered under `id`) and makes sure the pop-up
// is on screen: true when the window is visible with the card queued.
boost::asio::awaitable<bool> present_alert_popup(platform::Shell& app, std::shared_ptr<AlertState> state,
                                                 std::uint64_t id, Alert alert);

// Sizes and places the window for the page's `height` (logical pixels) at
// `zoom` and shows it; hides it instead when no card is queued or the
// height is not a positive number. Fails with "alert popup window missing",
// "no monitor", the widget registry's text or a window operation's.
std::expected<void, std::string> place_alert_popup(platform::Shell& app, AlertState& state, double height, double zoom);

// The tasks of the pop-up, started by the show routine, the session watch
// and the notification's dismissal.
void start_session_watch(platform::Shell& app, const std::shared_ptr<AlertState>& state, const Alert& alert,
                         std::uint64_t id);
void start_reopen(platform::Shell& app, const std::shared_ptr<AlertState>& state, std::uint64_t id);
boost::asio::awaitable<void> reopen_alert_popup(platform::Shell& app, std::shared_ptr<AlertState> state,
                                                std::uint64_t id);

}  // namespace sorvane::alert
