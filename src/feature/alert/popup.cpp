#include "feature/alert/popup.hpp"

#include "feature/alert/texts.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/widgets.hpp"

#include <cmath>
#include <limits>

namespace sorvane::alert {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::alert::popup";
constexpr std::string_view kPopupTitle = "Sorvane";
constexpr std::string_view kPopupBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion";

const std::string& popup_label() {
  static const std::string label(kPopupLabel);
  return label;
}

std::int64_t ms_since(const async::Clock& clock, async::Clock::Instant start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

bool visible(platform::Shell& app) { return app.windows().is_visible(popup_label()).value_or(false); }

// A float to u32 as the desktop's sizes take it: not a number is 0, the ends
// saturate.
std::uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(v);
}

std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t round_i32(double v) {
  if (std::isnan(v)) return 0;
  return to_i32(static_cast<std::int64_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0)));
}

boost::asio::awaitable<void> close_popup_after(platform::Shell& app, std::shared_ptr<AlertState> state,
                                               std::chrono::seconds after, std::uint64_t id) {
  co_await state->clock().sleep(after);
  remove_popup_card(app, *state, id);
}

boost::asio::awaitable<void> watch_popup_appearance(platform::Shell& app, std::shared_ptr<AlertState> state,
                                                    std::uint64_t id, async::Clock::Instant start) {
  async::Clock& clock = state->clock();
  const auto deadline = async::saturating_add(start, kAppearWatch);
  for (;;) {
    auto layout = state->listen_layout();
    if (visible(app)) {
      SLOG_INFO(kTarget, "alert popup appeared late", {"late_ms", ms_since(clock, start)});
      co_return;
    }
    const bool queued = state->popup_queued(static_cast<std::uint32_t>(id));
    const auto now = clock.now();
    if (!queued || now >= deadline) {
      SLOG_INFO(kTarget, "alert popup never appeared", {"queued", queued});
      co_return;
    }
    co_await async::timeout_at(clock, deadline, layout.changed());
  }
}

boost::asio::awaitable<void> watch_alert_session_end(platform::Shell& app, std::shared_ptr<AlertState> state,
                                                     async::CancellationToken token, std::string tag,
                                                     std::uint64_t id) {
  co_await token.cancelled();
  state->native().remove_alert_toast(state->ports().app_id, tag);
  // Forgotten before the cards go, so that whoever sees the cards go finds
  // the alert gone too.
  state->unregister_alert(id);
  remove_popup_card(app, *state, id);
}

}  // namespace

PopupCard build_popup_card(std::uint64_t id, const Alert& alert) {
  const UiLanguage language = ui_language::resolve_ui_language();
  PopupCard card;
  card.id = static_cast<std::uint32_t>(id);
  card.kind = alert.kind;
  card.source = std::string(source_label(alert.kind, language));
  card.title = alert.title;
  card.body = alert.body;
  for (AlertAction action : kind_buttons(alert.kind)) {
    card.buttons.push_back({action, std::string(action_label(action, language))});
  }
  card.close_label = std::string(close_label(language));
  card.badges = alert.badges;
  card.tag = alert.tag;
  return card;
}

void publish_popup_queue(platform::Shell& app, AlertState& state) {
  const std::vector<PopupCard> cards = state.popup_queue();
  if (cards.empty() && app.windows().exists(popup_label())) {
    (void)app.windows().hide_window(popup_label());
  }
  (void)app.emit_text_to(kPopupLabel, kPopupEvent, json::encode(cards));
}

void remove_popup_card(platform::Shell& app, AlertState& state, std::uint64_t id) {
  if (state.remove_popup_cards(static_cast<std::uint32_t>(id))) publish_popup_queue(app, state);
}

std::expected<void, std::string> ensure_alert_popup_window(platform::Shell& app) {
  if (app.windows().exists(popup_label())) return {};
  auto def = platform::find_widget_spec(kPopupLabel);
  if (!def) return std::unexpected(std::move(def.error()));
  auto built = app.windows().build(
      platform::window_spec_of(*def, std::string(kPopupTitle), std::string(kPopupBrowserArgs)));
  // The web view's crash recovery belongs to the window hooks, which this
  // build stands in for with nothing.
  if (built) return {};
  if (app.windows().exists(popup_label())) return {};
  return std::unexpected("alert popup window: " + built.error());
}

boost::asio::awaitable<bool> present_alert_popup(platform::Shell& app, std::shared_ptr<AlertState> state,
                                                 std::uint64_t id, Alert alert) {
  async::Clock& clock = state->clock();
  const auto start = clock.now();
  const bool cold = !app.windows().exists(popup_label());
  if (auto window = ensure_alert_popup_window(app); !window) {
    SLOG_WARN(kTarget, "alert popup unavailable", {"error", window.error()});
    co_return false;
  }
  const std::int64_t built_ms = ms_since(clock, start);
  auto layout = state->listen_layout();
  const std::uint64_t seen = state->layout_count();
  const AlertKind kind = alert.kind;
  if (!state->enqueue_popup_card(build_popup_card(id, alert))) co_return false;
  publish_popup_queue(app, *state);
  if (kind == AlertKind::achievement || kind == AlertKind::reminder) {
    const auto after = kind == AlertKind::achievement ? kAchievementCard : kReminderCard;
    state->keep_task(async::spawn(app.executor(), "alert.popup_close",
                                  [&app, state, after, id] { return close_popup_after(app, state, after, id); }));
  }
  if (visible(app)) co_return true;
  co_await async::timeout(clock, kAppearWait, layout.changed());
  if (visible(app)) co_return true;
  SLOG_WARN(kTarget, "alert popup did not appear", {"cold", cold}, {"built_ms", built_ms},
            {"page_reported", state->layout_count() != seen});
  state->keep_task(async::spawn(app.executor(), "alert.popup_appearance",
                                [&app, state, id, start] { return watch_popup_appearance(app, state, id, start); }));
  co_return false;
}

std::expected<void, std::string> place_alert_popup(platform::Shell& app, AlertState& state, double height,
                                                   double zoom) {
  platform::Windows& windows = app.windows();
  if (!windows.exists(popup_label())) return std::unexpected("alert popup window missing");
  state.count_layout();
  if (state.popup_count() == 0 || !(height > 0) || !std::isfinite(height)) {
    return windows.hide_window(popup_label());
  }
  auto def = platform::find_widget_spec(kPopupLabel);
  if (!def) return std::unexpected(std::move(def.error()));
  std::optional<platform::Monitor> monitor;
  if (auto current = windows.current_monitor(popup_label()); current && *current) monitor = **current;
  if (!monitor) monitor = windows.primary_monitor();
  if (!monitor) return std::unexpected("no monitor");

  const double k = zoom * monitor->scale_factor;
  const platform::PhysicalRect& area = monitor->work_area;
  const std::uint32_t width = std::min(to_u32(std::round(def->width * k)), area.width);
  const std::uint32_t tall = std::min(to_u32(std::ceil(std::min(height, def->height) * k)), area.height);
  const std::int32_t margin = round_i32(12 * k);
  const std::int32_t x = std::max(to_i32(std::int64_t{area.x} + area.width - margin - width), area.x);
  const std::int32_t y = std::max(to_i32(std::int64_t{area.y} + area.height - margin - tall), area.y);
  if (auto moved = windows.set_position(popup_label(), {x, y}); !moved) return moved;
  if (auto sized = windows.set_size(popup_label(), {width, tall}); !sized) return sized;
  if (auto moved = windows.set_position(popup_label(), {x, y}); !moved) return moved;
  if (!windows.is_visible(popup_label()).value_or(false)) {
    if (auto shown = windows.show_window(popup_label()); !shown) return shown;
  }
  state.fire_layout();
  return {};
}

void start_session_watch(platform::Shell& app, const std::shared_ptr<AlertState>& state, const Alert& alert,
                         std::uint64_t id) {
  if (!alert.lease_token) return;
  auto watcher = async::spawn(app.executor(), "alert.session_watch",
                              [&app, state, token = *alert.lease_token, tag = alert.tag, id] {
                                return watch_alert_session_end(app, state, token, tag, id);
                              });
  state->keep_watcher(alert.tag, watcher.handle());
  watcher.detach();
}

boost::asio::awaitable<void> reopen_alert_popup(platform::Shell& app, std::shared_ptr<AlertState> state,
                                                std::uint64_t id) {
  auto alert = state->find_registered_alert(id);
  if (!alert || session_ended(*alert)) co_return;
  if (state->ports().presence->presence() != platform::notify::NotificationPresence::Normal) co_return;
  co_await present_alert_popup(app, state, id, std::move(*alert));
}

void start_reopen(platform::Shell& app, const std::shared_ptr<AlertState>& state, std::uint64_t id) {
  state->keep_task(
      async::spawn(app.executor(), "alert.popup_reopen", [&app, state, id] { return reopen_alert_popup(app, state, id); }));
}

}  // namespace sorvane::alert
