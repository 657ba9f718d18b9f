#pragma once
// The screenshot of the window in front, on a connection of its own.

#include <expected>
#include <optional>
#include <string>

#include "platform/focus/types.hpp"
#include "platform/focus/x11/x11_platform.hpp"

namespace sorvane::platform::focus::x11 {

std::expected<CapturedImage, ScreenshotError> capture_foreground(const std::string& display, const X11Options& options,
                                                                 const std::string& hostname,
                                                                 std::optional<Pid> trigger, Pid own_pid);

}  // namespace sorvane::platform::focus::x11
