#include "kernel/sync/backoff.hpp"

#include <algorithm>

#include "kernel/async/fast_random.hpp"

namespace sorvane::sync {

std::uint64_t uniform_jitter(std::uint64_t max) noexcept {
  if (max == 0) return 0;
  if (max == UINT64_MAX) return async::fast_random();
  // The high half of a 128-bit product spreads the draw evenly enough for
  // jitter, without the skew of a plain modulo.
  const unsigned __int128 wide = static_cast<unsigned __int128>(async::fast_random()) * (max + 1);
  return static_cast<std::uint64_t>(wide >> 64);
}

std::chrono::milliseconds next_backoff_delay(SyncBackoff& state, const Jitter& jitter) {
  using std::chrono::milliseconds;
  const std::int64_t c = std::max<std::int64_t>(state.current.count(), 0);
  const std::int64_t quarter = c / 4;
  std::int64_t extra = 0;
  if (quarter > 0) {
    const std::uint64_t bound = static_cast<std::uint64_t>(quarter);
    extra = static_cast<std::int64_t>(std::min(jitter ? jitter(bound) : uniform_jitter(bound), bound));
  }
  const std::int64_t cap = std::max<std::int64_t>(state.max.count(), 0) + quarter;
  const milliseconds delay{std::min(c + extra, cap)};
  state.current = std::min(milliseconds{c > INT64_MAX / 2 ? INT64_MAX : c * 2}, state.max);
  return delay;
}

}  // namespace sorvane::sync
