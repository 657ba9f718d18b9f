#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform {

// The shell's windows by label. Each window shows the page of the same
// name; here a window is only its label and its visible/focused flags, which
// tests and the bridge can observe.
struct WindowState {
  bool visible = false;
  bool focused = false;
};

class Windows {
 public:
  // Creates the window hidden unless it exists; returns false when it existed.
  bool create(const std::string& label, bool visible = false);
  bool exists(const std::string& label) const;
  // Each returns false when no window has the label.
  bool show(const std::string& label);
  bool hide(const std::string& label);
  bool focus(const std::string& label);
  bool destroy(const std::string& label);
  std::optional<WindowState> state(const std::string& label) const;
  std::vector<std::string> labels() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, WindowState> windows_;
};

}  // namespace sorvane::platform
