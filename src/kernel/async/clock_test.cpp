#include "kernel/async/clock.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <array>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace sorvane::async {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

class ClockTest : public ::testing::Test {
 public:
  Runtime rt{Runtime::Options{.workers = 1, .blocking_threads = 1}};
  ManualClock clock;
};

TEST_F(ClockTest, ManualSleepsFireOnlyWhenDueAndInDeadlineOrder) {
  std::vector<std::string> fired;
  run_test(rt, [&]() -> awaitable<void> {
    const auto start = clock.now();
    std::vector<TaskHandle> sleepers;
    // Started out of order; equal deadlines keep their start order.
    for (auto [name, d] : std::vector<std::pair<std::string, Clock::Duration>>{
             {"30s", 30s}, {"10s", 10s}, {"20s-a", 20s}, {"20s-b", 20s}}) {
      sleepers.push_back(spawn(rt.executor(), name, [&, name, d]() -> awaitable<void> {
        co_await clock.sleep(d);
        fired.push_back(name);
      }));
    }
    co_await clock.wait_for_sleepers(4);
    clock.advance(10s - 1ns);
    EXPECT_EQ(clock.sleepers(), 4u);  // nothing before its time
    clock.advance(1ns);
    co_await sleepers[1].wait();
    EXPECT_EQ(fired, (std::vector<std::string>{"10s"}));
    clock.advance(1h);  // everything due fires, in order
    for (auto& s : sleepers) co_await s.wait();
    EXPECT_EQ(clock.now() - start, 1h + 10s);

    // A deadline that has already passed does not wait.
    co_await clock.sleep_until(start);
    co_await clock.sleep(0s);
  });
  EXPECT_EQ(fired, (std::vector<std::string>{"10s", "20s-a", "20s-b", "30s"}));
}

TEST_F(ClockTest, ManualWallTimeMovesWithAdvanceAndCanBeSet) {
  const auto wall = clock.wall_now();
  clock.advance(1500ms);
  EXPECT_EQ(clock.wall_now() - wall, 1500ms);
  clock.set_wall_time(Clock::WallTime{});
  EXPECT_EQ(clock.wall_now(), Clock::WallTime{});
  EXPECT_EQ(saturating_add(Clock::Instant::max() - 1s, 2s), Clock::Instant::max());
}

TEST_F(ClockTest, DestroyingTheClockEndsItsSleeps) {
  auto local = std::make_unique<ManualClock>();
  auto r = run_test(rt, [&]() -> awaitable<TaskResult> {
    auto h = spawn(rt.executor(), "sleeper", [&]() -> awaitable<void> { co_await local->sleep(1h); });
    co_await local->wait_for_sleepers(1);
    local.reset();
    co_return co_await h.wait();
  });
  EXPECT_FALSE(r.has_value());
}

TEST_F(ClockTest, TimeoutYieldsTheValueOrTimedOutAndCancelsTheWork) {
  run_test(rt, [&]() -> awaitable<void> {
    // Finishes in time.
    auto quick = spawn(rt.executor(), "quick", [&]() -> awaitable<std::expected<int, TimedOut>> {
      co_return co_await timeout(clock, 5s, [](Clock& c) -> awaitable<int> {
        co_await c.sleep(2s);
        co_return 1;
      }(clock));
    });
    co_await clock.wait_for_sleepers(2);
    clock.advance(2s);
    auto r1 = co_await quick.join();
    EXPECT_EQ(r1.value_or(std::unexpected(TimedOut{})).value_or(-1), 1);
    EXPECT_EQ(clock.sleepers(), 0u);  // the limit's timer went with it

    // Runs out of time: the work is cancelled at its await point.
    bool cancelled = false;
    Notify never;
    auto slow = spawn(rt.executor(), "slow", [&]() -> awaitable<std::expected<void, TimedOut>> {
      co_return co_await timeout(clock, 5s, [](Notify& n, bool& flag) -> awaitable<void> {
        try {
          co_await n.notified();
        } catch (const boost::system::system_error&) {
          flag = true;
          throw;
        }
      }(never, cancelled));
    });
    co_await clock.wait_for_sleepers(1);
    clock.advance(5s);
    auto r2 = co_await slow.join();
    EXPECT_TRUE(r2.has_value() && !r2->has_value());
    EXPECT_TRUE(cancelled);
    never.notify_one();
    EXPECT_TRUE(never.take_permit());  // the cancelled wait left no waiter behind

    // Work that is ready at once wins even over a deadline already past.
    auto ready = co_await timeout_at(clock, clock.now() - 1s, []() -> awaitable<int> { co_return 2; }());
    EXPECT_EQ(ready.value_or(-1), 2);
  });
}

TEST_F(ClockTest, SelectYieldsTheFinisherAndCancelsTheOther) {
  run_test(rt, [&]() -> awaitable<void> {
    bool loser_cancelled = false;
    Notify never;
    auto loser = [](Notify& n, bool& flag) -> awaitable<std::string> {
      try {
        co_await n.notified();
      } catch (const boost::system::system_error&) {
        flag = true;
        throw;
      }
      co_return "loser";
    };
    auto h = spawn(rt.executor(), "select", [&]() -> awaitable<std::variant<std::string, std::monostate>> {
      co_return co_await select(loser(never, loser_cancelled), clock.sleep(3s));
    });
    co_await clock.wait_for_sleepers(1);
    clock.advance(3s);
    auto r = co_await h.join();
    EXPECT_TRUE(r.has_value() && r->index() == 1);
    EXPECT_TRUE(loser_cancelled);  // already cancelled and ended when select returns

    // The winner's exception is rethrown.
    bool threw = false;
    try {
      co_await select([]() -> awaitable<int> {
        throw std::runtime_error("bad");
        co_return 0;
      }(), never.notified());
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
  });
}

TEST_F(ClockTest, SelectDoesNotFavourEitherSideWhenBothAreReady) {
  auto wins = run_test(rt, [&]() -> awaitable<std::array<int, 2>> {
    std::array<int, 2> count{};
    for (int i = 0; i < 200; ++i) {
      auto r = co_await select([]() -> awaitable<int> { co_return 0; }(), []() -> awaitable<int> { co_return 1; }());
      ++count[r.index()];
    }
    co_return count;
  });
  EXPECT_GT(wins[0], 0);
  EXPECT_GT(wins[1], 0);
}

TEST(SystemClockTest, SleepsOnTheRealTimer) {
  Runtime rt(Runtime::Options{.workers = 1, .blocking_threads = 1});
  SystemClock sys;
  const auto before = sys.now();
  run_test(rt, [&]() -> awaitable<void> { co_await sys.sleep(1ms); });
  EXPECT_GE(sys.now() - before, 1ms);
}

}  // namespace
}  // namespace sorvane::async
