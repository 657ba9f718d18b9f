#include "feature/alert/commands.hpp"

#include "feature/alert/actions.hpp"
#include "feature/alert/popup.hpp"
#include "feature/alert/settings.hpp"
#include "feature/alert/texts.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"
#include "platform/shell/shell.hpp"

#include <algorithm>
#include <cmath>

namespace sorvane::alert {
namespace {

constexpr std::string_view kWrongWindow = "wrong_window";
constexpr std::size_t kTitleChars = 80;
constexpr std::size_t kBodyChars = 160;
constexpr std::size_t kBadges = 3;

std::unexpected<std::string> refuse(std::string_view c) { return std::unexpected(std::string(c)); }

// The first `n` characters of well-formed UTF-8 (the pages send nothing else).
std::string first_chars(std::string_view s, std::size_t n) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto* p = begin;
  const auto* end = begin + s.size();
  for (std::size_t i = 0; i < n && p < end; ++i) {
    std::uint32_t cp = 0;
    const std::size_t len = text::decode_utf8(p, end, cp);
    p += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, static_cast<std::size_t>(p - begin)));
}

bool badge_word(std::string_view s) {
  if (s.empty() || s.size() > 48) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool badge_frame(std::string_view f) { return f == "none" || f == "gold" || f == "silver" || f == "radiant"; }

}  // namespace

std::expected<Alert, std::string> validate_achievement_args(const AchievementPopupArgs& args) {
  Alert alert;
  alert.title = first_chars(text::trim_unicode(args.title), kTitleChars);
  if (alert.title.empty()) return refuse("invalid_title");
  for (std::size_t i = 0; i < std::min(args.badges.size(), kBadges); ++i) {
    const PopupBadge& b = args.badges[i];
    if (!badge_word(b.art) || !badge_word(b.group) || !badge_frame(b.frame)) return refuse("invalid_badge");
    alert.badges.push_back(b);
  }
  alert.body = first_chars(text::trim_unicode(args.body), kBodyChars);
  alert.kind = AlertKind::achievement;
  alert.tag = "achievement";
  return alert;
}

Alert test_alert() {
  const UiLanguage language = ui_language::resolve_ui_language();
  Alert alert;
  alert.title = std::string(test_alert_title(language));
  alert.body = std::string(test_alert_body(language));
  alert.tag = "test";
  alert.kind = AlertKind::test;
  return alert;
}

boost::asio::awaitable<std::string> alert_test(std::reference_wrapper<platform::Shell> app) {
  co_return std::string(outcome_text(co_await dispatch_alert(app, test_alert())));
}

boost::asio::awaitable<std::expected<void, std::string>> alert_open_system_settings(std::shared_ptr<AlertState> state) {
  const AlertPorts& ports = state->ports();
  try {
    co_return co_await async::run_blocking(
        ports.blocking,
        [find = ports.find_settings_program, launcher = ports.launcher]() -> std::expected<void, std::string> {
          auto program = find ? find() : std::nullopt;
          if (!program) return refuse("open_failed");
          platform::reveal::LaunchRequest request{program->string(), {"notifications"},
                                                  platform::reveal::environment_without_web_view()};
          if (!launcher->launch(request)) return refuse("open_failed");
          return {};
        });
  } catch (const std::exception&) {
    co_return refuse("alert_worker_failed");
  }
}

boost::asio::awaitable<std::expected<std::vector<PopupCard>, std::string>> alert_popup_state(
    std::string window, std::shared_ptr<AlertState> state) {
  if (window != kPopupLabel) co_return refuse(kWrongWindow);
  co_return state->popup_queue();
}

double popup_zoom(std::optional<double> ratio, double scale) {
  if (!ratio || !std::isfinite(*ratio) || !(*ratio > 0) || !std::isfinite(scale) || !(scale > 0)) return 1.0;
  return std::clamp(*ratio / scale, 1.0, 4.0);
}

boost::asio::awaitable<std::expected<void, std::string>> alert_popup_layout(std::reference_wrapper<platform::Shell> app,
                                                                            std::string window,
                                                                            std::shared_ptr<AlertState> state,
                                                                            double height,
                                                                            std::optional<double> device_pixel_ratio) {
  if (window != kPopupLabel) co_return refuse(kWrongWindow);
  double zoom = 1.0;
  if (device_pixel_ratio) {
    zoom = popup_zoom(device_pixel_ratio, app.get().windows().scale_factor(window).value_or(1.0));
  }
  co_return place_alert_popup(app, *state, height, zoom);
}

boost::asio::awaitable<std::expected<void, std::string>> alert_popup_action(std::reference_wrapper<platform::Shell> app,
                                                                            std::string window,
                                                                            std::shared_ptr<AlertState> state,
                                                                            std::uint32_t id, AlertAction action) {
  if (window != kPopupLabel) co_return refuse(kWrongWindow);
  handle_popup_action(app, state, id, action);
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<bool> show_achievement_popup(platform::Shell& app, std::shared_ptr<AlertState> state,
                                                    Alert alert) {
  const config::AlertsConfig settings = co_await read_alerts_settings(app, *state);
  if (session_ended(alert)) co_return false;
  if (!settings.message_popups || !settings.achievement_popup) co_return false;
  if (state->ports().presence->presence() != platform::notify::NotificationPresence::Normal) co_return false;
  const std::uint64_t id = state->register_alert(alert);
  start_session_watch(app, state, alert, id);
  co_return co_await present_alert_popup(app, state, id, std::move(alert));
}

boost::asio::awaitable<std::expected<std::string, std::string>> alert_show_achievement(
    std::reference_wrapper<platform::Shell> app, std::string window, std::shared_ptr<AlertState> state,
    AchievementPopupArgs args) {
  if (window != "main") co_return refuse(kWrongWindow);
  auto alert = validate_achievement_args(args);
  if (!alert) co_return std::unexpected(std::move(alert.error()));
  auto lease = acquire_session_lease(app);
  if (!lease) co_return std::string("nothing");
  put_lease(*alert, *lease);
  const bool shown = co_await show_achievement_popup(app, state, std::move(*alert));
  co_return std::string(shown ? "popup" : "nothing");
}

}  // namespace sorvane::alert
