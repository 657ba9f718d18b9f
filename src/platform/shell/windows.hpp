#pragma once
// The shell's windows by label, and the monitors they stand on. Each window
// shows the page of its `WindowSpec`; here a window is its label, that
// description, its flags (visible, focused, minimised) and its geometry,
// which tests and the bridge can observe and which the program's window code
// sets.
//
// Units: positions and sizes are physical pixels (device pixels); a
// `WindowSpec` gives logical sizes (device-independent pixels), a logical
// length times the monitor's scale factor. A position is the window's outer
// top-left corner, a size its inner size (the stand-in draws no frame).
//
// There is no display server behind this stand-in: the monitors are a list
// that the program starts with (one 1920 × 1080 monitor at scale 1, its work
// area without a 40-pixel panel at the bottom) and that tests replace.
// Every operation that the desktop could refuse can be made to fail with a
// scripted text, for tests of the callers' failure paths.
//
//   windows.set_monitors({{"left", {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 1.5}}, 0);
//   windows.fail(WindowOp::show, "show refused");   // until fail(..., nullopt)
//   auto built = windows.build(spec);                // hidden unless spec.visible

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace sorvane::platform {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
  bool contains(std::int64_t px, std::int64_t py) const;
};

struct Monitor {
  std::string name;
  PhysicalRect bounds;
  // What windows may use: the bounds without panels and docks.
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// How a window is made: what a widget entry or the application context
// gives. Sizes are logical.
struct WindowSpec {
  std::string label;
  std::string page;
  std::string title;
  double width = 0;
  double height = 0;
  bool visible = false;
  bool focused = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::string browser_args;
  bool operator==(const WindowSpec&) const = default;
};

struct WindowState {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<WindowSpec> spec;  // none for the windows made by label alone
};

// The operations whose failure tests can script.
enum class WindowOp : std::uint8_t {
  build,
  show,
  hide,
  is_visible,
  set_position,
  set_size,
  scale_factor,
  current_monitor,
};

class Windows {
 public:
  Windows();

  // ---- By label (never fail) ---------------------------------------------------
  // Creates the window hidden unless it exists; returns false when it existed.
  bool create(const std::string& label, bool visible = false);
  bool exists(const std::string& label) const;
  // Each returns false when no window has the label. Showing or focusing
  // also brings a minimised window back.
  bool show(const std::string& label);
  bool hide(const std::string& label);
  bool focus(const std::string& label);
  bool minimize(const std::string& label);
  bool destroy(const std::string& label);
  std::optional<WindowState> state(const std::string& label) const;
  std::vector<std::string> labels() const;

  // ---- As the program's window code uses them ------------------------------
  // Builds the window from `spec` on the primary monitor, at the work
  // area's top-left corner, its inner size the logical size in `spec` times
  // the monitor's scale. Fails when a window has the label, or with the scripted text.
  std::expected<void, std::string> build(const WindowSpec& spec);
  // Each fails when no window has the label ("window not found: <label>")
  // or with the scripted text.
  std::expected<bool, std::string> is_visible(const std::string& label) const;
  std::expected<void, std::string> show_window(const std::string& label);
  std::expected<void, std::string> hide_window(const std::string& label);
  std::expected<void, std::string> set_position(const std::string& label, PhysicalPosition position);
  std::expected<void, std::string> set_size(const std::string& label, PhysicalSize size);
  // The monitor under the window's centre; none when it stands on none.
  std::expected<std::optional<Monitor>, std::string> current_monitor(const std::string& label) const;
  // The scale factor of the window's monitor (the primary one's when it
  // stands on none).
  std::expected<double, std::string> scale_factor(const std::string& label) const;

  // ---- Monitors -----------------------------------------------------------------
  // Replaces the monitors; `primary` indexes them. An empty list: no monitor.
  void set_monitors(std::vector<Monitor> monitors, std::size_t primary = 0);
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;

  // ---- Scripted failures --------------------------------------------------------
  // From now on `op` fails with `text`; none makes it work again.
  void fail(WindowOp op, std::optional<std::string> text);

  static std::string not_found_text(const std::string& label);

 private:
  std::optional<std::string> failure_locked(WindowOp op) const;
  // Runs `f` on the window under the lock, unless `op` is scripted to fail
  // or no window has the label.
  template <class Self, class F>
  static auto act_on(Self& self, WindowOp op, const std::string& label, F&& f)
      -> std::expected<std::invoke_result_t<F&, decltype(self.windows_.begin()->second)&>, std::string> {
    std::lock_guard lock(self.mutex_);
    if (auto failure = self.failure_locked(op)) return std::unexpected(*failure);
    auto it = self.windows_.find(label);
    if (it == self.windows_.end()) return std::unexpected(not_found_text(label));
    if constexpr (std::is_void_v<std::invoke_result_t<F&, decltype(it->second)&>>) {
      f(it->second);
      return {};
    } else {
      return f(it->second);
    }
  }
  template <class F>
  auto act(WindowOp op, const std::string& label, F&& f) {
    return act_on(*this, op, label, std::forward<F>(f));
  }
  template <class F>
  auto act(WindowOp op, const std::string& label, F&& f) const {
    return act_on(*this, op, label, std::forward<F>(f));
  }
  std::optional<Monitor> monitor_of_locked(const WindowState& w) const;

  mutable std::mutex mutex_;
  std::map<std::string, WindowState> windows_;
  std::vector<Monitor> monitors_;
  std::size_t primary_ = 0;
  std::map<WindowOp, std::string> failures_;
};

}  // namespace sorvane::platform
