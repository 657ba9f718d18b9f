#include "kernel/token/backoff.hpp"

#include <algorithm>
#include <chrono>

#include "kernel/async/fast_random.hpp"

namespace sorvane::token {

namespace {
__extension__ typedef unsigned __int128 U128;
}  // namespace

std::chrono::seconds refresh_backoff_step(std::uint32_t failures) noexcept {
  const std::uint32_t m = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 16);
  const std::int64_t step = std::int64_t{1} << (m + 1);
  return std::chrono::seconds(std::min<std::int64_t>(step, 60));
}

std::chrono::milliseconds refresh_backoff_delay(std::uint32_t failures, std::uint64_t draw) noexcept {
  const auto step = static_cast<std::uint64_t>(refresh_backoff_step(failures).count());
  const std::uint64_t low = step * 750;
  const std::uint64_t span = step * 250 + 1;  // both ends included
  // Multiply-shift maps the draw evenly onto [0, span).
  const auto offset = static_cast<std::uint64_t>((static_cast<U128>(draw) * span) >> 64);
  return std::chrono::milliseconds(static_cast<std::int64_t>(low + offset));
}

std::chrono::milliseconds refresh_backoff_delay(std::uint32_t failures) noexcept {
  return refresh_backoff_delay(failures, async::fast_random());
}


}  // namespace sorvane::token
