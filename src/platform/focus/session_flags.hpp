#pragma once
// The away conditions the session watch keeps for the tracker's sampler:
// locked, disconnected, display off and suspended, with the ticks at which
// the display went off and the machine went to sleep. Whole-word stores and
// loads: no lock, and a change may reach the sampler one sample late.

#include <atomic>
#include <cstdint>

namespace sorvane::platform::focus {

struct SessionWatchFlags {
  std::atomic<std::uint32_t> display_off_at{0};
  std::atomic<bool> display_off{false};
  std::atomic<std::uint32_t> suspended_at{0};
  std::atomic<bool> suspended{false};
  std::atomic<bool> locked{false};
  std::atomic<bool> disconnected{false};
};

// The display's power state: 0 is off (noted with its tick); on and dimmed
// both count as on, and leave the tick of the last off as it was.
inline void note_display_state(SessionWatchFlags& f, std::uint32_t state, std::uint32_t tick) {
  if (state == 0) {
    f.display_off_at.store(tick);
    f.display_off.store(true);
  } else {
    f.display_off.store(false);
  }
}

// DPMS: with power management on, any level but On (0) is a display that is
// off.
inline bool dpms_display_off(bool enabled, std::uint16_t power_level) { return enabled && power_level != 0; }

inline void note_suspend(SessionWatchFlags& f, std::uint32_t tick) {
  f.suspended_at.store(tick);
  f.suspended.store(true);
}

inline void note_resume(SessionWatchFlags& f) { f.suspended.store(false); }

}  // namespace sorvane::platform::focus
