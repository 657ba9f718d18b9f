// The six built-in alert sounds:
// - made cold (a fresh cache synthesising all six) against the budget of
//   100 ms;
// - asked for again once cached, against the floor of copying the same
//   shared pointers out of a plain array, and counting the allocations a hit
//   makes (none allowed).
// Each line prints our time over the reference's (medians of repeated runs);
// the exit status is non-zero when a target is missed.

#include "feature/alert/sounds.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using namespace sorvane;

template <class F>
double median_ns(F&& work, int rounds, int inner) {
  std::vector<double> samples;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < inner; ++i) work();
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / inner);
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  bool ok = true;
  std::size_t bytes = 0;
  const double cold = median_ns(
      [&] {
        alert::BuiltinSoundCache cache;
        for (const alert::BuiltinSound& s : alert::builtin_sounds()) bytes += cache.get(s.id)->size();
      },
      9, 1);
  constexpr double kBudgetNs = 100e6;
  std::printf("six built-in sounds, cold: %.1f ms; ours/budget(100 ms) = %.3f\n", cold / 1e6, cold / kBudgetNs);
  if (cold > kBudgetNs) {
    std::fprintf(stderr, "the six built-in sounds took longer than 100 ms cold\n");
    ok = false;
  }

  alert::BuiltinSoundCache cache;
  std::vector<std::shared_ptr<const std::string>> plain;
  for (const alert::BuiltinSound& s : alert::builtin_sounds()) plain.push_back(cache.get(s.id));
  std::size_t sink = 0;
  auto hits = [&] {
    for (const alert::BuiltinSound& s : alert::builtin_sounds()) sink += cache.get(s.id)->size();
  };
  const std::size_t before = g_allocations.load();
  for (int i = 0; i < 1000; ++i) hits();
  const std::size_t allocations = g_allocations.load() - before;
  const double hit = median_ns(hits, 21, 2000);
  const double floor = median_ns(
      [&] {
        for (std::size_t i = 0; i < plain.size(); ++i) {
          std::shared_ptr<const std::string> copy = plain[i];
          sink += copy->size();
        }
      },
      21, 2000);
  std::printf("six cached sounds: %.0f ns; ours/shared-pointer copies = %.2f; allocations on hits: %zu\n", hit,
              hit / floor, allocations);
  if (allocations != 0) {
    std::fprintf(stderr, "a cache hit allocated\n");
    ok = false;
  }
  std::printf("(%zu bytes, %zu)\n", bytes, sink);
  return ok ? 0 : 1;
}
