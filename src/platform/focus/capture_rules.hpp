#pragma once
// The checks a capture makes before it renders anything, shared by every
// backend: the window must still belong to the process that asked, not be
// this program's own, and be shown as it is (not minimised, hidden or part
// of the desktop shell).

#include <optional>

#include "platform/focus/types.hpp"

namespace sorvane::platform::focus {

struct WindowFacts {
  bool iconic = false;
  bool visible = true;
  bool shell = false;  // desktop or dock
};

// The skip that applies, first match wins; none when the window may be
// captured. `trigger` none stands for the foreground process itself.
std::optional<ScreenshotError> capture_refusal(std::optional<Pid> trigger, Pid foreground_pid, Pid own_pid,
                                               const WindowFacts& facts);

}  // namespace sorvane::platform::focus
