#include "platform/shell/windows.hpp"

#include <cmath>
#include <limits>

namespace sorvane::platform {
namespace {

Monitor default_monitor() {
  return Monitor{"primary", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
}

std::uint32_t physical(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(v);
}

void make_shown(WindowState& w) {
  w.visible = true;
  w.minimized = false;
}

void make_hidden(WindowState& w) {
  w.visible = false;
  w.focused = false;
}

}  // namespace

bool PhysicalRect::contains(std::int64_t px, std::int64_t py) const {
  return px >= x && py >= y && px < static_cast<std::int64_t>(x) + width && py < static_cast<std::int64_t>(y) + height;
}

Windows::Windows() : monitors_{default_monitor()} {}

std::string Windows::not_found_text(const std::string& label) { return "window not found: " + label; }

bool Windows::create(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  WindowState w;
  w.visible = visible;
  return windows_.try_emplace(label, w).second;
}

bool Windows::exists(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

bool Windows::show(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  make_shown(it->second);
  return true;
}

bool Windows::hide(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  make_hidden(it->second);
  return true;
}

bool Windows::focus(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  for (auto& [_, w] : windows_) w.focused = false;
  it->second.visible = true;
  it->second.minimized = false;
  it->second.focused = true;
  return true;
}

bool Windows::minimize(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.minimized = true;
  it->second.focused = false;
  return true;
}

bool Windows::destroy(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.erase(label) > 0;
}

std::optional<WindowState> Windows::state(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Windows::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

std::optional<std::string> Windows::failure_locked(WindowOp op) const {
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> Windows::build(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  if (auto failure = failure_locked(WindowOp::build)) return std::unexpected(*failure);
  if (windows_.contains(spec.label)) return std::unexpected("a window labelled " + spec.label + " already exists");
  WindowState w;
  w.visible = spec.visible;
  w.focused = spec.visible && spec.focused;
  const Monitor monitor = primary_ < monitors_.size() ? monitors_[primary_] : default_monitor();
  w.position = {monitor.work_area.x, monitor.work_area.y};
  w.size = {physical(spec.width, monitor.scale_factor), physical(spec.height, monitor.scale_factor)};
  w.spec = spec;
  if (w.focused) {
    for (auto& [_, other] : windows_) other.focused = false;
  }
  windows_.emplace(spec.label, std::move(w));
  return {};
}

std::expected<bool, std::string> Windows::is_visible(const std::string& label) const {
  return act(WindowOp::is_visible, label, [](const WindowState& w) { return w.visible; });
}

std::expected<void, std::string> Windows::show_window(const std::string& label) {
  return act(WindowOp::show, label, make_shown);
}

std::expected<void, std::string> Windows::hide_window(const std::string& label) {
  return act(WindowOp::hide, label, make_hidden);
}

std::expected<void, std::string> Windows::set_position(const std::string& label, PhysicalPosition position) {
  return act(WindowOp::set_position, label, [&](WindowState& w) { w.position = position; });
}

std::expected<void, std::string> Windows::set_size(const std::string& label, PhysicalSize size) {
  return act(WindowOp::set_size, label, [&](WindowState& w) { w.size = size; });
}

std::optional<Monitor> Windows::monitor_of_locked(const WindowState& w) const {
  const std::int64_t cx = static_cast<std::int64_t>(w.position.x) + w.size.width / 2;
  const std::int64_t cy = static_cast<std::int64_t>(w.position.y) + w.size.height / 2;
  for (const Monitor& m : monitors_) {
    if (m.bounds.contains(cx, cy)) return m;
  }
  return std::nullopt;
}

std::expected<std::optional<Monitor>, std::string> Windows::current_monitor(const std::string& label) const {
  return act(WindowOp::current_monitor, label, [&](const WindowState& w) { return monitor_of_locked(w); });
}

std::expected<double, std::string> Windows::scale_factor(const std::string& label) const {
  return act(WindowOp::scale_factor, label, [&](const WindowState& w) {
    if (auto m = monitor_of_locked(w)) return m->scale_factor;
    if (primary_ < monitors_.size()) return monitors_[primary_].scale_factor;
    return 1.0;
  });
}

void Windows::set_monitors(std::vector<Monitor> monitors, std::size_t primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

std::vector<Monitor> Windows::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> Windows::primary_monitor() const {
  std::lock_guard lock(mutex_);
  if (primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[primary_];
}

void Windows::fail(WindowOp op, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  if (text) {
    failures_[op] = std::move(*text);
  } else {
    failures_.erase(op);
  }
}

}  // namespace sorvane::platform
