#pragma once
// Tests wait on events, never on time; the deadline only turns a missed
// wake-up into a failure instead of a hang. Generous for a loaded machine.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sorvane::testing {

inline constexpr std::chrono::seconds kTestDeadline{60};

// False when `ready` did not hold before the deadline.
template <class Ready>
[[nodiscard]] bool wait_with_deadline(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
  return cv.wait_for(lock, kTestDeadline, ready);
}

}  // namespace sorvane::testing
