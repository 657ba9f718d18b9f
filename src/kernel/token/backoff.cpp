#include "kernel/token/backoff.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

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
  return refresh_backoff_delay(failures, thread_random());
}

std::uint64_t thread_random() noexcept {
  thread_local std::uint64_t state = [] {
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ull;
    try {
      std::random_device rd;
      seed ^= (static_cast<std::uint64_t>(rd()) << 32) | rd();
    } catch (...) {
      // The clock and the thread id are seed enough for spacing retries.
    }
    return seed;
  }();
  state += 0xa0761d6478bd642full;
  const auto t = static_cast<U128>(state) * (state ^ 0xe7037ed1a0b428dbull);
  return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
}

}  // namespace sorvane::token
