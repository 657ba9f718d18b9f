// One step of the focus tracker engine on the in-memory desktop: a sample,
// the media probe, the accountant, the hand-off of what closed. The
// foreground switches every 20 steps, so switches, splits and hand-offs are
// part of the mix. Prints the median step time over its target of 20 µs
// (at most 1.0), and the accountant's share as a second ratio: the engine
// step over a bare accountant step fed the same samples.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "feature/focus/engine/engine.hpp"
#include "platform/focus/fake_platform.hpp"
#include "../support/stats.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::focus;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kRounds = 31;
constexpr int kSteps = 2000;

class QuietMedia final : public MediaProbe {
 public:
  MediaActivity media_activity(const std::optional<MediaTarget>&, bool, bool) override { return {}; }
  void reset_media_meter() override {}
};
class NoPacer final : public EnginePacer {
 public:
  bool wait_until(async::Clock::Instant) override { return false; }
  void pause(std::chrono::milliseconds) override {}
};

using ::sorvane::bench::median;

double engine_round() {
  async::ManualClock clock;
  platform::focus::FakeFocusPlatform desktop;
  desktop.set_idle(0);
  QuietMedia media;
  NoPacer pacer;
  auto channel = async::Channel<SegmentMessage>::create(64);
  EngineParts parts;
  parts.platform = &desktop;
  parts.clock = &clock;
  parts.media = &media;
  parts.policy = std::make_shared<TrackingPolicySlot>(std::make_shared<TrackingPolicy>());
  parts.segments = channel.sender;
  parts.pacer = &pacer;
  parts.stop = std::make_shared<StopSignal>();
  TrackerEngine engine(std::move(parts), EngineConfig{});
  Steady::duration total{};
  for (int i = 0; i < kSteps; ++i) {
    const auto pid = static_cast<platform::focus::Pid>(100 + (i / 20) % 3);
    desktop.set_foreground(pid, pid, "window title of some length - Application", "/usr/bin/app");
    const auto t0 = Steady::now();
    engine.step_once();
    total += Steady::now() - t0;
    clock.advance(500ms);
    while (channel.receiver.try_receive()) {
    }
  }
  return std::chrono::duration<double, std::micro>(total).count() / kSteps;
}

double accountant_round() {
  TimeAccountant accountant;
  TrackingPolicy policy;
  Steady::duration total{};
  FocusSample s;
  s.idle = 0ns;
  s.wall_time = kUnixEpochFileTime + 17'000'000'000'000'000ULL;
  s.taken_at = async::ManualClock::default_start;
  for (int i = 0; i < kSteps; ++i) {
    const auto pid = static_cast<platform::focus::Pid>(100 + (i / 20) % 3);
    s.title = "window title of some length - Application";
    s.window = pid;
    s.process_id = pid;
    s.window_process_id = pid;
    const auto t0 = Steady::now();
    auto events = accountant.step(s, policy, std::nullopt);
    total += Steady::now() - t0;
    s.wall_time += 5'000'000;
    s.taken_at += 500ms;
  }
  return std::chrono::duration<double, std::micro>(total).count() / kSteps;
}

}  // namespace

int main() {
  std::vector<double> engine, ratio;
  for (int r = 0; r < kRounds; ++r) {
    const double e = engine_round();
    const double a = accountant_round();
    if (!(e > 0) || !(a > 0)) {
      std::fprintf(stderr, "bench_focus_engine cannot run: no time measured\n");
      return 1;
    }
    engine.push_back(e);
    ratio.push_back(e / a);
  }
  const double step = median(engine);
  std::printf("focus engine step: %.2f us median; over the 20 us target: %.3f (at most 1.0)\n", step, step / 20.0);
  std::printf("focus engine step over a bare accountant step: %.2f\n", median(ratio));
  return 0;
}
