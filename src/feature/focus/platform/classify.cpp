#include "feature/focus/platform/classify.hpp"

#include <algorithm>
#include <cmath>

namespace sorvane::focus {

namespace {
constexpr std::uint32_t kDragWindow = 120'001;
}

bool InputClassifier::classify_key(std::uint16_t key, bool key_up, std::uint32_t t) {
  if (key_up) {
    keys_down_.erase(key);
    return false;
  }
  auto [it, inserted] = keys_down_.try_emplace(key, t);
  if (inserted) return true;
  const std::uint32_t previous = std::exchange(it->second, t);
  return t - previous >= 1101;
}

bool InputClassifier::cursor_rule(Point p, std::uint32_t t, bool drag) {
  if (!baseline_ || t - baseline_->second > 1000) {
    baseline_ = {p, t};
    return false;
  }
  const std::int64_t dx = static_cast<std::int64_t>(p.x) - baseline_->first.x;
  const std::int64_t dy = static_cast<std::int64_t>(p.y) - baseline_->first.y;
  if (dx * dx + dy * dy >= (drag ? 4 : 1024)) {
    baseline_ = {p, t};
    return true;
  }
  return false;
}

bool InputClassifier::classify_mouse(const MouseEvent& e, std::uint32_t t) {
  if (e.pressed || e.released) {
    held_ = static_cast<std::uint8_t>((held_ | e.pressed) & ~e.released);
    button_held_ = held_ != 0;
    buttons_changed_at_ = t;
  }
  const bool drag = button_held_ && t - buttons_changed_at_ < kDragWindow;
  bool activity = false;
  if (e.cursor) activity |= cursor_rule(*e.cursor, t, drag);
  if (e.moved) {
    if (accumulating_ && t - window_start_ < 1001) {
      sum_x_ += e.dx;
      sum_y_ += e.dy;
    } else {
      accumulating_ = true;
      window_start_ = t;
      sum_x_ = e.dx;
      sum_y_ = e.dy;
    }
    if (sum_x_ * sum_x_ + sum_y_ * sum_y_ >= (drag ? 16 : 4096)) {
      activity = true;
      window_start_ = t;
      sum_x_ = sum_y_ = 0;
    }
  }
  return activity || e.any_flags;
}

bool InputClassifier::classify_observation(Observation o, std::uint32_t t) {
  std::sort(o.pressed.begin(), o.pressed.end());
  o.pressed.erase(std::unique(o.pressed.begin(), o.pressed.end()), o.pressed.end());
  DeviceState& d = devices_[{o.device, o.report_id}];
  bool activity = false;
  if (o.pressed != d.pressed) {
    d.pressed = std::move(o.pressed);
    d.buttons_held = !d.pressed.empty();
    d.changed_at = t;
    activity = true;
  }
  const bool drag = d.buttons_held && t - d.changed_at < kDragWindow;
  for (const auto& [index, v] : o.values) {
    auto [it, first] = d.axes.try_emplace(index);
    AxisState& a = it->second;
    if (first) {
      a.rest = v;
      continue;
    }
    if (a.has_previous && t - a.previous_at <= 1000) {
      if (std::fabs(v - a.previous) >= 0.5f) {
        a.previous = v;
        a.previous_at = t;
        activity = true;
      }
    } else {
      a.has_previous = true;
      a.previous = v;
      a.previous_at = t;
    }
    if (std::fabs(v - a.rest) < 0.25f) {
      a.deflected = false;
    } else if (!a.deflected) {
      a.deflected = true;
      a.deflected_since = t;
      activity = true;
    } else if (t - a.deflected_since < kDragWindow) {
      activity = true;
    } else {
      a.rest = v;
      a.deflected = false;
    }
  }
  if (o.cursor) activity |= cursor_rule(*o.cursor, t, drag);
  return activity;
}

void InputClassifier::forget_device(std::uint64_t device) {
  auto it = devices_.lower_bound({device, 0});
  while (it != devices_.end() && it->first.first == device) it = devices_.erase(it);
}

}  // namespace sorvane::focus
