#include "feature/toolbox/window.hpp"

#include "feature/toolbox/commands/frame.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/result/discard.hpp"
#include "platform/shell/widgets.hpp"

#include <algorithm>
#include <utility>

namespace sorvane::toolbox {

namespace asio = boost::asio;
namespace geo = window_geometry;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::toolbox::window";
const std::string kLabel(kToolboxLabel);
constexpr std::string_view kTitle = "Sorvane · Toolbox";
constexpr std::string_view kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion";
constexpr LogicalSize kNormalMinimum{geo::kNormalMinWidth, geo::kNormalMinHeight};
constexpr LogicalSize kCompactMinimum{166.4, 201.6};  // 0.8 times the base
constexpr LogicalSize kCompactMaximum{geo::kCompactWidth * geo::kZoomMax, geo::kCompactHeight * geo::kZoomMax};

// The pages only learn that the window could not be handled; the shell's
// own text goes to the debug log.
std::unexpected<WindowError> unavailable(std::string_view shell_error) {
  SLOG_DEBUG(kTarget, "toolbox window operation failed", {"e", shell_error});
  return std::unexpected(WindowError("toolbox_window_unavailable"));
}

template <class T>
std::expected<T, WindowError> mapped(std::expected<T, std::string> r) {
  if (!r) return unavailable(r.error());
  return std::move(r);
}

PhysicalPosition saturated(std::int64_t x, std::int64_t y) {
  auto one = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return {one(x), one(y)};
}

// While compact, closing remembers where the compact window was and its zoom.
void watch_toolbox_window_events(platform::Shell& app, const std::shared_ptr<ToolboxWindowState>& state) {
  std::call_once(state->watching, [&] {
    app.bind_window_events(kLabel, [&app, state](platform::WindowEvent& event) {
      if (event.kind != platform::WindowEvent::Kind::close_requested) return;
      bool compact = false;
      {
        std::lock_guard lock(state->normal_mutex);
        compact = state->normal.saved;
      }
      if (!compact) return;
      auto& windows = app.windows();
      if (auto now = windows.state(kLabel)) {
        {
          std::lock_guard lock(state->compact_position_mutex);
          state->compact_position = {true, now->position};
        }
        if (auto scale = windows.scale_factor(kLabel)) {
          std::lock_guard lock(state->zoom_mutex);
          state->zoom = geo::zoom_of_width(now->size.width, *scale);
        }
      }
      state->sizing_active = false;
    });
  });
}

std::expected<void, WindowError> show_and_focus(platform::Windows& windows) {
  if (auto shown = mapped(windows.show_window(kLabel)); !shown) return shown;
  if (!windows.focus(kLabel)) return unavailable(platform::Windows::not_found_text(kLabel));
  return {};
}

std::expected<void, WindowError> bring_forward(platform::Windows& windows) {
  if (!windows.exists(kLabel)) return unavailable(platform::Windows::not_found_text(kLabel));
  // Showing brings a minimised window back; size and position stay.
  return show_and_focus(windows);
}

std::expected<void, WindowError> create_toolbox_window(platform::Shell& app, std::string_view anchor) {
  auto state = toolbox_window_state(app);
  {
    std::lock_guard lock(state->normal_mutex);
    state->normal.saved = false;
  }
  auto def = platform::find_widget_spec(kToolboxLabel);
  if (!def) return std::unexpected(std::move(def.error()));
  auto& windows = app.windows();
  if (auto built = mapped(windows.build(platform::window_spec_of(*def, std::string(kTitle), std::string(kBrowserArgs))));
      !built) {
    return built;
  }
  {
    std::lock_guard lock(state->chrome_mutex);
    state->chrome = ToolboxChrome{.minimum = kNormalMinimum};
  }
  watch_toolbox_window_events(app, state);
  place_toolbox_window(app, anchor, def->width, def->height);
  return show_and_focus(windows);
}

std::optional<Monitor> monitor_at(const platform::Windows& windows, std::int64_t x, std::int64_t y) {
  for (const Monitor& m : windows.monitors()) {
    if (m.bounds.contains(x, y)) return m;
  }
  return std::nullopt;
}

std::optional<Monitor> current_monitor(const platform::Windows& windows, const std::string& label) {
  auto m = windows.current_monitor(label);
  if (!m || !*m) return std::nullopt;
  return **m;
}

}  // namespace

std::shared_ptr<ToolboxWindowState> toolbox_window_state(platform::Shell& app) {
  if (auto state = app.states().try_get<ToolboxWindowState>()) return state;
  app.states().manage_shared(std::make_shared<ToolboxWindowState>());
  return app.states().try_get<ToolboxWindowState>();
}

asio::awaitable<std::expected<void, WindowError>> open_toolbox_window(platform::Shell& app, std::string_view anchor) {
  auto slot = app.states().try_get<ToolboxStateSlot>();
  if (!slot) co_return std::unexpected(WindowError("toolbox_not_ready"));
  {
    auto held = co_await local_ctx(*slot);
    if (!held) co_return std::unexpected(WindowError("toolbox_not_ready"));
  }
  auto& windows = app.windows();
  if (windows.exists(kLabel)) co_return bring_forward(windows);
  co_return create_toolbox_window(app, anchor);
}

void place_toolbox_window(platform::Shell& app, std::string_view anchor, double width, double height) {
  auto& windows = app.windows();
  const std::string anchor_label(anchor);
  std::optional<Monitor> monitor;
  if (windows.is_visible(anchor_label).value_or(false)) monitor = current_monitor(windows, anchor_label);
  if (!monitor) monitor = current_monitor(windows, kLabel);
  if (!monitor) return;
  const double s = monitor->scale_factor;
  const geo::Placement p = geo::place_on(monitor->work_area, s, width, height);
  result::discard(windows.set_position(kLabel, p.position), "placement is best effort");
  if (p.minimum) {
    auto state = toolbox_window_state(app);
    std::lock_guard lock(state->chrome_mutex);
    state->chrome.minimum = LogicalSize{p.minimum->width / s, p.minimum->height / s};
  }
  result::discard(windows.set_size(kLabel, p.size), "placement is best effort");
  result::discard(windows.set_position(kLabel, p.position), "placement is best effort");
}

asio::awaitable<std::expected<void, WindowError>> toolbox_window_open(std::reference_wrapper<platform::Shell> app,
                                                                      std::string window) {
  if (window != "main" && window != "floating") co_return std::unexpected(WindowError("wrong_window"));
  co_return co_await open_toolbox_window(app.get(), window);
}

asio::awaitable<std::expected<void, WindowError>> toolbox_window_set_compact(std::reference_wrapper<platform::Shell> app,
                                                                             std::string window, bool compact) {
  co_return set_toolbox_compact(app.get(), window, compact);
}

std::expected<void, WindowError> set_toolbox_compact(platform::Shell& app, std::string_view window, bool compact) {
  if (window != kToolboxLabel) return std::unexpected(WindowError("wrong_window"));
  auto& windows = app.windows();
  auto state = toolbox_window_state(app);
  if (!windows.exists(kLabel)) return unavailable(platform::Windows::not_found_text(kLabel));
  if (compact) {
    std::lock_guard lock(state->chrome_mutex);
    state->chrome.maximized = false;
  }
  auto scale = mapped(windows.scale_factor(kLabel));
  if (!scale) return std::unexpected(std::move(scale.error()));
  auto now = windows.state(kLabel);
  if (!now) return unavailable(platform::Windows::not_found_text(kLabel));
  const double s = *scale;
  const PhysicalPosition was = now->position;

  std::optional<LogicalSize> target;
  std::optional<PhysicalPosition> restore;
  {
    std::scoped_lock lock(state->compact_position_mutex, state->normal_mutex);
    auto& normal = state->normal;
    auto& remembered = state->compact_position;
    if (compact) {
      // Entering twice keeps the first normal geometry.
      if (!normal.saved) {
        normal = {true, {now->size.width / s, now->size.height / s}, was};
      }
      double zoom = 1.0;
      {
        std::lock_guard zoom_lock(state->zoom_mutex);
        zoom = geo::clamp_zoom(state->zoom);
      }
      target = LogicalSize{geo::kCompactWidth * zoom, geo::kCompactHeight * zoom};
      if (remembered.saved) restore = remembered.position;
    } else if (std::exchange(normal.saved, false)) {
      remembered = {true, was};
      {
        std::lock_guard zoom_lock(state->zoom_mutex);
        state->zoom = geo::zoom_of_width(now->size.width, s);
      }
      target = normal.size;
      restore = normal.position;
    }
  }

  {
    std::lock_guard lock(state->chrome_mutex);
    auto& chrome = state->chrome;
    if (compact) {
      chrome.maximizable = false;
      chrome.minimum = kCompactMinimum;
      chrome.maximum = kCompactMaximum;
      chrome.resizable = true;
      state->sizing_active = true;
    } else {
      state->sizing_active = false;
      chrome.maximum.reset();
      chrome.minimum = kNormalMinimum;
      chrome.maximizable = true;
      chrome.resizable = true;
    }
  }
  if (!target) return {};

  const PhysicalSize size{static_cast<std::uint32_t>(std::max(0, geo::to_physical(target->width, s))),
                          static_cast<std::uint32_t>(std::max(0, geo::to_physical(target->height, s)))};
  if (auto resized = mapped(windows.set_size(kLabel, size)); !resized) return resized;
  // Without a remembered place the right edge and the top stay.
  PhysicalPosition at = restore.value_or(
      saturated(static_cast<std::int64_t>(was.x) + now->size.width - size.width, was.y));
  auto monitor = monitor_at(windows, static_cast<std::int64_t>(at.x) + size.width / 2,
                            static_cast<std::int64_t>(at.y) + 16);
  if (!monitor) monitor = current_monitor(windows, kLabel);
  if (monitor) at = geo::clamp_into(monitor->work_area, at, size);
  return mapped(windows.set_position(kLabel, at));
}

std::expected<void, WindowError> drag_toolbox_window(platform::Shell& app, geo::ResizeEdge edge,
                                                     geo::EdgeRect proposed) {
  auto& windows = app.windows();
  auto scale = mapped(windows.scale_factor(kLabel));
  if (!scale) return std::unexpected(std::move(scale.error()));
  if (toolbox_window_state(app)->sizing_active) proposed = geo::keep_compact_shape(edge, proposed, *scale);
  auto length = [](std::int32_t from, std::int32_t to) {
    return static_cast<std::uint32_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(to) - from));
  };
  if (auto moved = mapped(windows.set_position(kLabel, {proposed.left, proposed.top})); !moved) return moved;
  return mapped(windows.set_size(kLabel, {length(proposed.left, proposed.right), length(proposed.top, proposed.bottom)}));
}

}  // namespace sorvane::toolbox
