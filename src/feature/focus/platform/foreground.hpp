#pragma once
// One reading of the foreground for the tracker: the window in front, its
// processes and title, the idle time and whether the user is away.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "feature/focus/model/calendar.hpp"
#include "feature/focus/platform/input_watch.hpp"
#include "kernel/async/clock.hpp"
#include "platform/focus/focus_platform.hpp"

namespace sorvane::focus {

struct FocusSample {
  std::optional<std::string> title;  // absent together with the window
  std::optional<platform::focus::WindowId> window;
  platform::focus::Pid process_id = 0;
  platform::focus::Pid window_process_id = 0;
  async::Clock::Instant taken_at{};
  FileTime wall_time = 0;
  std::optional<std::chrono::nanoseconds> idle;
  bool away = false;
};

// The times are taken first; the idle time is the current tick minus the
// reader's effective input time (the desktop's own idle time without a
// reader); `away` from the session flags when there are any.
FocusSample read_foreground(platform::focus::FocusPlatform& platform, async::Clock& clock, InputTimeReader* reader,
                            platform::focus::SessionWatchFlags* flags);

}  // namespace sorvane::focus
