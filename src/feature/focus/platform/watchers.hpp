#pragma once
// The platform watchers the tracker starts and stops as one: the session
// watch (locks, the display's power) and the input watch record. On X11 no
// input watch listens: the reader passes the server's idle time through.

#include <memory>

#include "feature/focus/platform/input_watch.hpp"
#include "platform/focus/focus_platform.hpp"

namespace sorvane::focus {

struct FocusWatchers {
  std::unique_ptr<platform::focus::SessionWatch> session;  // none: not running
  std::shared_ptr<platform::focus::SessionWatchFlags> flags;
  std::shared_ptr<InputWatchShared> input;
};

// Never fails: a watch that cannot start is left out. Logs INFO "focus
// session watch started" with what runs.
FocusWatchers start_focus_watchers(platform::focus::FocusPlatform& platform);

// The sampler's reading of the flags: input after the display went off or
// the machine went to sleep clears those conditions; away is suspended, or
// display off, locked or disconnected.
bool read_away(platform::focus::SessionWatchFlags& flags, OptionalTick effective_input);

}  // namespace sorvane::focus
