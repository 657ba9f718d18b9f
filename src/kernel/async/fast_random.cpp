#include "kernel/async/fast_random.hpp"

#include <atomic>
#include <chrono>
#include <random>

namespace sorvane::async {

namespace {

std::uint64_t seed() noexcept {
  auto s = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  try {
    std::random_device rd;
    s ^= (std::uint64_t{rd()} << 32) | rd();
  } catch (...) {
    // The clock alone is seed enough for jitter.
  }
  return s;
}

}  // namespace

std::uint64_t fast_random() noexcept {
  // SplitMix64 over one counter that every thread advances.
  static std::atomic<std::uint64_t> state{seed()};
  std::uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace sorvane::async
