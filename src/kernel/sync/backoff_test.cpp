#include "kernel/sync/backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sorvane::sync {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<milliseconds> delays(SyncBackoff state, int n, const Jitter& jitter) {
  std::vector<milliseconds> out;
  for (int i = 0; i < n; ++i) out.push_back(next_backoff_delay(state, jitter));
  return out;
}

TEST(Backoff, DoublesToTheCapPlusUpToAQuarter) {
  const SyncBackoff start{seconds(5), seconds(300), seconds(5)};
  const auto none = [](std::uint64_t) { return std::uint64_t{0}; };
  EXPECT_EQ(delays(start, 8, none), (std::vector<milliseconds>{seconds(5), seconds(10), seconds(20), seconds(40),
                                                                seconds(80), seconds(160), seconds(300), seconds(300)}));
  std::vector<std::uint64_t> bounds;
  const auto most = [&](std::uint64_t max) {
    bounds.push_back(max);
    return max;
  };
  EXPECT_EQ(delays(start, 8, most),
            (std::vector<milliseconds>{milliseconds(6250), milliseconds(12500), seconds(25), seconds(50), seconds(100),
                                       seconds(200), seconds(375), seconds(375)}));
  EXPECT_EQ(bounds, (std::vector<std::uint64_t>{1250, 2500, 5000, 10000, 20000, 40000, 75000, 75000}));
}

TEST(Backoff, EdgesOfTheStep) {
  // Below 4 ms there is no jitter to draw.
  SyncBackoff tiny{milliseconds(3), seconds(1), milliseconds(3)};
  EXPECT_EQ(next_backoff_delay(tiny, [](std::uint64_t) -> std::uint64_t { ADD_FAILURE(); return 0; }), milliseconds(3));
  EXPECT_EQ(tiny.current, milliseconds(6));
  // A step above the cap is held to the cap plus a quarter of the step, and
  // the next step is the cap; a source that draws too much is held to its bound.
  SyncBackoff over{seconds(400), seconds(300), seconds(400)};
  EXPECT_EQ(next_backoff_delay(over, [](std::uint64_t) { return UINT64_MAX; }), seconds(400));
  EXPECT_EQ(over.current, seconds(300));
  // The shared generator stays within its bound.
  for (int i = 0; i < 1000; ++i) EXPECT_LE(uniform_jitter(7), 7u);
  EXPECT_EQ(uniform_jitter(0), 0u);
}

}  // namespace
}  // namespace sorvane::sync
