#pragma once
// The growing pause after failed rounds of a background loop: each delay is
// the current step plus up to a quarter of it at random, and each failure
// doubles the step up to the cap. The caller sets `current` back to `base`
// after a success.

#include <chrono>
#include <cstdint>
#include <functional>

namespace sorvane::sync {

struct SyncBackoff {
  std::chrono::milliseconds base{0};
  std::chrono::milliseconds max{0};
  std::chrono::milliseconds current{0};
};

// A uniform whole number from 0 to `max` inclusive.
using Jitter = std::function<std::uint64_t(std::uint64_t max)>;

// The shared fast generator's draw, uniform over 0..max.
std::uint64_t uniform_jitter(std::uint64_t max) noexcept;

// With c the current step in whole milliseconds: the step plus a draw from
// 0 to c/4 (none when c/4 is 0), at most max + c/4; then the step doubles,
// up to `max`. An empty `jitter` uses uniform_jitter.
std::chrono::milliseconds next_backoff_delay(SyncBackoff& state, const Jitter& jitter = {});

}  // namespace sorvane::sync
