#include "platform/shell/windows.hpp"

namespace sorvane::platform {

bool Windows::create(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  return windows_.try_emplace(label, WindowState{visible, false}).second;
}

bool Windows::exists(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

bool Windows::show(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.visible = true;
  return true;
}

bool Windows::hide(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.visible = false;
  it->second.focused = false;
  return true;
}

bool Windows::focus(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  for (auto& [_, w] : windows_) w.focused = false;
  it->second.visible = true;
  it->second.focused = true;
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

}  // namespace sorvane::platform
