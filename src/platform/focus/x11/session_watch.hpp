#pragma once
// The thread "focus-session": on a connection of its own it follows the
// screen saver (On or Cycle counts as locked) and the display's power (DPMS
// not On counts as off, read at each screen saver event and every period).
// A lost connection is reopened with the same back-off as the sampler's.

#include <memory>
#include <string>

#include "kernel/async/clock.hpp"
#include "platform/focus/focus_platform.hpp"
#include "platform/focus/x11/x11_platform.hpp"

namespace sorvane::platform::focus::x11 {

std::unique_ptr<SessionWatch> start_session_watch(const std::string& display, async::Clock& clock,
                                                  const X11Options& options, std::shared_ptr<SessionWatchFlags> flags);

}  // namespace sorvane::platform::focus::x11
