#include "kernel/sync/driver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <charconv>
#include <set>

#include "kernel/async/channel.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/sync/test_support.hpp"

namespace sorvane::sync {
namespace {

namespace asio = boost::asio;
using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

// What the loop does, in order: "round at 300 s", "sleep until 330 s".
// Offsets count from the clock's start.
class Timeline {
 public:
  // A sleep taken up again by the same wait, with nothing noted in
  // between, is not noted twice.
  void note(std::string_view what, async::Clock::Instant at) {
    const auto ms = std::chrono::duration_cast<milliseconds>(at - async::ManualClock::default_start).count();
    char digits[32];
    auto end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(ms) / 1000.0).ptr;
    std::string entry = std::string(what) + " " + std::string(digits, end) + " s";
    std::lock_guard lock(mutex_);
    if (what == "sleep until" && entry == last_) return;
    last_ = entry;
    EXPECT_TRUE(channel_.sender.try_send(std::move(entry)));
  }
  asio::awaitable<std::string> next() {
    auto v = co_await channel_.receiver.receive();
    co_return v.value_or("<closed>");
  }
  std::vector<std::string> rest() {
    std::vector<std::string> out;
    while (auto v = channel_.receiver.try_receive()) out.push_back(*v);
    return out;
  }

 private:
  std::mutex mutex_;
  std::string last_;
  async::Channel<std::string> channel_ = async::Channel<std::string>::create(256);
};

// A manual clock that notes each sleep's deadline on the timeline.
class TimelineClock final : public async::Clock {
 public:
  explicit TimelineClock(Timeline& timeline) : timeline_(timeline) {}
  Instant now() const override { return inner_.now(); }
  WallTime wall_now() const override { return inner_.wall_now(); }
  asio::awaitable<void> sleep_until(Instant deadline) override {
    timeline_.note("sleep until", deadline);
    return inner_.sleep_until(deadline);
  }
  void advance(Duration d) { inner_.advance(d); }

 private:
  Timeline& timeline_;
  async::ManualClock inner_;
};

class LoopTest : public ::testing::Test {
 protected:
  LoopTest() {
    config_.jitter = [](std::uint64_t max) { return max; };
    feature_.sync = [this](const SyncRequest& request, const std::string&) { return call(request); };
  }

  // Every call is a round: noted, held when asked, then answered.
  asio::awaitable<std::expected<SyncReply, transport::TransportError>> call(SyncRequest request) {
    timeline_.note("round at", clock_->now());
    if (hold_next_.exchange(false)) co_await release_.notified();
    co_return service_->handle(request);
  }

  // Runs the loop while `script` drives it, then cancels it and waits for
  // its end. The script reads the timeline up to the loop's last wait.
  void run(std::function<asio::awaitable<void>()> script) {
    async::run_test(rt_, [&]() -> asio::awaitable<void> {
      auto loop = async::spawn(rt_.executor(), "sync loop", [this] { return run_sync_loop(config_, feature_); });
      co_await script();
      config_.cancel.cancel();
      auto ended = co_await loop.join();
      EXPECT_TRUE(ended) << ended.error().message;
    });
    EXPECT_EQ(timeline_.rest(), std::vector<std::string>{});
  }

  asio::awaitable<std::string> next() { return timeline_.next(); }

  static transport::TransportError network_error() {
    return transport::TransportError{transport::TransportError::Network{"error connecting to the server"}};
  }

  async::Runtime rt_{{.workers = 2, .blocking_threads = 2}};
  FeatureDb db_{rt_};
  Timeline timeline_;
  std::shared_ptr<TimelineClock> clock_ = std::make_shared<TimelineClock>(timeline_);
  std::shared_ptr<FakeSyncService> service_ = std::make_shared<FakeSyncService>(2);
  SyncFeature feature_ = notes_like_feature({});
  SyncDriverConfig config_ = test_config(db_.pool(), clock_);
  std::atomic<bool> hold_next_{false};
  async::Notify release_;
};

TEST_F(LoopTest, RunsAtOnceThenOnATimerThatFollowsTheActiveFlag) {
  run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await next(), "round at 0 s");
    EXPECT_EQ(co_await next(), "sleep until 300 s");
    clock_->advance(seconds(299));
    clock_->advance(seconds(1));
    EXPECT_EQ(co_await next(), "round at 300 s");
    EXPECT_EQ(co_await next(), "sleep until 600 s");
    // Becoming active runs a round at once and shortens the period.
    config_.signals->set_active(true);
    EXPECT_EQ(co_await next(), "round at 300 s");
    EXPECT_EQ(co_await next(), "sleep until 330 s");
    clock_->advance(seconds(30));
    EXPECT_EQ(co_await next(), "round at 330 s");
    EXPECT_EQ(co_await next(), "sleep until 360 s");
    // Active again while active still counts.
    config_.signals->set_active(true);
    EXPECT_EQ(co_await next(), "round at 330 s");
    EXPECT_EQ(co_await next(), "sleep until 360 s");
    // Becoming inactive runs none and lengthens the period from now.
    clock_->advance(seconds(10));
    config_.signals->set_active(false);
    EXPECT_EQ(co_await next(), "sleep until 640 s");
    clock_->advance(seconds(300));
    EXPECT_EQ(co_await next(), "round at 640 s");
    EXPECT_EQ(co_await next(), "sleep until 940 s");
  });
}

TEST_F(LoopTest, ABurstOfLocalWritesGivesOneRoundAfterTheDebounce) {
  run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await next(), "round at 0 s");
    EXPECT_EQ(co_await next(), "sleep until 300 s");
    clock_->advance(seconds(10));
    config_.signals->notify_changed();
    EXPECT_EQ(co_await next(), "sleep until 12 s");
    for (int i = 0; i < 2; ++i) {
      clock_->advance(milliseconds(500));
      config_.signals->notify_changed();
    }
    clock_->advance(seconds(1));
    EXPECT_EQ(co_await next(), "round at 12 s");
    EXPECT_EQ(co_await next(), "sleep until 312 s");
  });
}

TEST_F(LoopTest, ASyncRequestDuringARoundOrADebounceRunsTheNextRoundRightAfter) {
  hold_next_ = true;
  run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await next(), "round at 0 s");
    for (int i = 0; i < 10; ++i) config_.signals->request_sync();
    release_.notify_one();
    EXPECT_EQ(co_await next(), "round at 0 s");
    EXPECT_EQ(co_await next(), "sleep until 300 s");
    // A request during the debounce neither shortens it nor is lost.
    config_.signals->notify_changed();
    EXPECT_EQ(co_await next(), "sleep until 2 s");
    config_.signals->request_sync();
    clock_->advance(seconds(2));
    EXPECT_EQ(co_await next(), "round at 2 s");
    EXPECT_EQ(co_await next(), "round at 2 s");
    EXPECT_EQ(co_await next(), "sleep until 302 s");
  });
}

TEST_F(LoopTest, FailedRoundsBackOffAndASuccessResetsTheDelay) {
  service_->fail_next(network_error());
  service_->fail_next(network_error());
  logging::LogCapture capture;
  run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await next(), "round at 0 s");
    EXPECT_EQ(co_await next(), "sleep until 6.25 s");  // 5 s and a quarter of jitter at most
    clock_->advance(milliseconds(6250));
    // After the pause the loop waits for a trigger as usual.
    EXPECT_EQ(co_await next(), "sleep until 306.25 s");
    config_.signals->request_sync();
    EXPECT_EQ(co_await next(), "round at 6.25 s");
    EXPECT_EQ(co_await next(), "sleep until 18.75 s");
    clock_->advance(milliseconds(12500));
    EXPECT_EQ(co_await next(), "sleep until 318.75 s");
    config_.signals->request_sync();
    EXPECT_EQ(co_await next(), "round at 18.75 s");  // succeeds
    EXPECT_EQ(co_await next(), "sleep until 318.75 s");
    service_->fail_next(network_error());
    config_.signals->request_sync();
    EXPECT_EQ(co_await next(), "round at 18.75 s");
    EXPECT_EQ(co_await next(), "sleep until 25 s");  // back to the first step
    // The session ends during the pause: the loop ends at once.
  });
  EXPECT_TRUE(capture.contains(
      R"("level":"WARN","fields":{"message":"notes sync 一轮失败，进入退避","event_name":"notes.sync.failed","error":"网络/IO：error connecting to the server"})"));
}

class TriggerTest : public LoopTest {};

}  // namespace

void PrintTo(SyncTrigger t, std::ostream* os) {
  static constexpr const char* kNames[] = {"cancelled", "sync_now", "changed", "timer", "active_changed"};
  *os << kNames[static_cast<int>(t)];
}

namespace {

TEST_F(TriggerTest, ReadyCausesAreTakenInARotationThatStartsAtRandom) {
  const SyncTrigger order[] = {SyncTrigger::cancelled, SyncTrigger::sync_now, SyncTrigger::changed,
                               SyncTrigger::timer, SyncTrigger::active_changed};
  for (std::uint64_t start = 0; start < 5; ++start) {
    SCOPED_TRACE(start);
    SyncDriverConfig config = test_config(db_.pool(), clock_);
    config.random = [start] { return start + 5 * 1000; };
    auto active = config.signals->subscribe_active();
    config.cancel.cancel();
    config.signals->request_sync();
    config.signals->notify_changed();
    config.signals->set_active(true);
    auto first = async::run_test(rt_, [&] { return await_sync_trigger(config, active, clock_->now()); });
    EXPECT_EQ(first.trigger, order[start]);
    // Only the cause taken is used up.
    EXPECT_EQ(config.signals->take_sync_now(), start != 1);
    EXPECT_EQ(config.signals->take_changed(), start != 2);
    EXPECT_EQ(active.has_changed(), start != 4);
  }
}

TEST_F(TriggerTest, SignalsArrivingTogetherAreEachServed) {
  // The timer is looked at last, so it can only win when a signal was lost.
  config_.random = [] { return std::uint64_t{4}; };
  auto active = config_.signals->subscribe_active();
  const auto deadline = clock_->now() + seconds(100);
  std::multiset<SyncTrigger> seen;
  async::run_test(rt_, [&]() -> asio::awaitable<void> {
    auto waits = async::spawn(rt_.executor(), "waits", [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 3; ++i) seen.insert((co_await await_sync_trigger(config_, active, deadline)).trigger);
    });
    EXPECT_EQ(co_await next(), "sleep until 100 s");  // parked
    config_.signals->request_sync();
    config_.signals->notify_changed();
    config_.signals->set_active(true);
    clock_->advance(seconds(100));
    co_await waits.wait();
  });
  EXPECT_EQ(seen, (std::multiset<SyncTrigger>{SyncTrigger::sync_now, SyncTrigger::changed, SyncTrigger::active_changed}));
}

}  // namespace
}  // namespace sorvane::sync
