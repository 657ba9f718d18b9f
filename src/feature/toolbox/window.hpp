#pragma once
// The toolbox window "toolbox": opened on demand from the main and floating
// windows and by the alert actions, in a normal form (440 × 640 logical,
// centred on the anchor window's monitor) and a compact form that keeps the
// shape 208:252 between 0.8 and 2 times that size. The normal geometry is
// remembered while compact; the compact zoom and position are remembered for
// the whole process, across closes.
//
// The shell stand-in keeps no size limits, maximise button, resizable flag
// or maximised state, and has no resize drag of its own: the window keeps
// them in its process state (`ToolboxWindowState::chrome`), and
// `drag_toolbox_window` is the drag, bent by the compact shape while the
// compact form is on.

#include "feature/toolbox/window/geometry.hpp"
#include "platform/shell/shell.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::toolbox {

inline constexpr std::string_view kToolboxLabel = "toolbox";

// "wrong_window", "toolbox_not_ready", "toolbox_window_unavailable", or the
// widget registry's text.
using WindowError = std::string;

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// What the desktop would keep for the window and the stand-in does not.
struct ToolboxChrome {
  std::optional<LogicalSize> minimum;
  std::optional<LogicalSize> maximum;
  bool maximizable = true;
  bool resizable = true;
  bool maximized = false;
};

// One per process, outliving the window. Locks: `compact_position` before
// `normal`; `zoom` briefly under either.
struct ToolboxWindowState {
  struct Normal {
    bool saved = false;
    LogicalSize size;
    platform::PhysicalPosition position;
  };
  struct CompactPosition {
    bool saved = false;
    platform::PhysicalPosition position;
  };
  std::mutex normal_mutex;
  Normal normal;
  std::mutex compact_position_mutex;
  CompactPosition compact_position;
  std::mutex zoom_mutex;
  double zoom = 1.0;
  // The compact shape acts only while this is on.
  std::atomic<bool> sizing_active{false};
  std::mutex chrome_mutex;
  ToolboxChrome chrome;
  std::once_flag watching;
};

// The process's toolbox window state, made on first use.
std::shared_ptr<ToolboxWindowState> toolbox_window_state(platform::Shell& app);

// Opens (or restores, shows and focuses) the toolbox window; a new one is
// placed on the anchor window's monitor.
boost::asio::awaitable<std::expected<void, WindowError>> open_toolbox_window(platform::Shell& app,
                                                                             std::string_view anchor);

// Places a new toolbox window of `width` × `height` logical; failures are
// ignored, and without a monitor nothing moves.
void place_toolbox_window(platform::Shell& app, std::string_view anchor, double width, double height);

// The commands. Opening is for "main" and "floating"; the form switch for
// the toolbox window itself.
boost::asio::awaitable<std::expected<void, WindowError>> toolbox_window_open(std::reference_wrapper<platform::Shell> app,
                                                                             std::string window);
boost::asio::awaitable<std::expected<void, WindowError>> toolbox_window_set_compact(
    std::reference_wrapper<platform::Shell> app, std::string window, bool compact);
std::expected<void, WindowError> set_toolbox_compact(platform::Shell& app, std::string_view window, bool compact);

// The user dragging an edge of the toolbox window to `proposed` (physical):
// bent to the compact shape while it is on, then applied. Fails when the
// window is gone.
std::expected<void, WindowError> drag_toolbox_window(platform::Shell& app, window_geometry::ResizeEdge edge,
                                                     window_geometry::EdgeRect proposed);

}  // namespace sorvane::toolbox
