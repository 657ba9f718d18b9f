#include "kernel/async/blocking.hpp"

#include "kernel/async/clock.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>

namespace sorvane::async {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

// An upper bound for waits that should end at once, so that a fault fails
// the test instead of hanging it.
constexpr auto generous = 20s;

class BlockingTest : public ::testing::Test {
 public:
  Runtime rt{Runtime::Options{.workers = 2, .blocking_threads = 2}};
  ManualClock clock;
  SystemClock sys;

  // Waits for `task` to end, at most `generous`; nullopt if it did not.
  awaitable<std::optional<TaskResult>> ended(const TaskHandle& task) {
    co_return co_await task.wait_until(sys, sys.now() + generous);
  }
};

// A result that announces its own destruction.
struct Announced {
  explicit Announced(std::shared_ptr<Notify> n) : gone(std::move(n)) {}
  Announced(Announced&& other) noexcept : gone(std::move(other.gone)), text(std::move(other.text)) {}
  ~Announced() {
    if (gone) gone->notify_one();
  }
  std::shared_ptr<Notify> gone;
  std::string text = std::string(40, 'x');
};

TEST_F(BlockingTest, RunsOffTheRuntimeThreadsAndRethrowsInTheTask) {
  auto [off_runtime, value, failure] = run_test(rt, [&]() -> awaitable<std::tuple<bool, int, std::string>> {
    bool off = false;
    const auto caller = std::this_thread::get_id();
    int v = co_await run_blocking(rt.blocking(), [&] {
      off = std::this_thread::get_id() != caller && rt.blocking().running_in_this_thread();
      return 3;
    });
    std::string what;
    try {
      co_await run_blocking(rt.blocking(), []() -> int { throw std::logic_error("disk on fire"); });
    } catch (const std::logic_error& e) {
      what = e.what();
    }
    co_return std::tuple{off, v, what};
  });
  EXPECT_TRUE(off_runtime);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(failure, "disk on fire");
}

// Plain work cannot be interrupted: the timeout ends the wait at once, the
// work runs on, and its late result is destroyed where it ends.
TEST_F(BlockingTest, TimeoutAroundPlainWorkEndsAtOnceAndDropsTheLateResult) {
  auto gate = std::make_shared<std::binary_semaphore>(0);
  auto gone = std::make_shared<Notify>();
  auto started = std::make_shared<Notify>();
  auto [bounded, timed_out] = run_test(rt, [&]() -> awaitable<std::pair<std::optional<TaskResult>, bool>> {
    bool out = false;
    auto waiting = spawn(rt.executor(), "bounded", [&]() -> awaitable<void> {
      auto r = co_await timeout(clock, 50ms, run_blocking(rt.blocking(), [gate, gone, started] {
                                  started->notify_one();
                                  gate->acquire();
                                  return Announced(gone);
                                }));
      out = !r.has_value();
    });
    co_await started->notified();
    co_await clock.wait_for_sleepers(1);
    clock.advance(50ms);
    auto end = co_await ended(waiting);
    gate->release();
    co_await gone->notified();
    co_return std::pair{end, out};
  });
  EXPECT_TRUE(bounded.has_value()) << "the timeout waited for the blocking work";
  EXPECT_TRUE(timed_out);
}

// Interruptible work is asked to stop and waited for, so it may use the
// awaiting frame; the wait ends once the work has seen the stop.
TEST_F(BlockingTest, TimeoutAroundInterruptibleWorkStopsItAndWaitsForIt) {
  auto [timed_out, saw_stop] = run_test(rt, [&]() -> awaitable<std::pair<bool, bool>> {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool stopped = false;
    Notify started;
    auto waiting = spawn(rt.executor(), "bounded", [&]() -> awaitable<bool> {
      auto r = co_await timeout(clock, 50ms, run_blocking(rt.blocking(), [&](std::stop_token stop) {
                                  started.notify_one();
                                  std::unique_lock lock(mutex);
                                  stopped = cv.wait(lock, stop, [] { return false; }) || stop.stop_requested();
                                  return 1;
                                }));
      co_return !r.has_value();
    });
    co_await started.notified();
    co_await clock.wait_for_sleepers(1);
    clock.advance(50ms);
    auto r = co_await waiting.join();
    co_return std::pair{r.value_or(false), stopped};
  });
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(saw_stop);
}

TEST_F(BlockingTest, AbortEndsTheTaskWithoutWaitingForPlainWork) {
  auto gate = std::make_shared<std::binary_semaphore>(0);
  auto done = std::make_shared<Notify>();
  std::atomic<bool> after{false};
  auto r = run_test(rt, [&]() -> awaitable<std::optional<TaskResult>> {
    auto started = std::make_shared<Notify>();
    auto h = spawn(rt.executor(), "blocking", [&, gate, done, started]() -> awaitable<void> {
      co_await run_blocking(rt.blocking(), [gate, done, started] {
        started->notify_one();
        gate->acquire();
        done->notify_one();
      });
      after = true;
    });
    co_await started->notified();
    h.abort();
    auto end = co_await ended(h);
    gate->release();
    co_await done->notified();
    co_return end;
  });
  ASSERT_TRUE(r.has_value()) << "the abort waited for the blocking work";
  ASSERT_FALSE(r->has_value());
  EXPECT_TRUE(r->error().aborted());
  EXPECT_FALSE(after.load());
}

// Behind work that holds the only blocking thread, a cancelled wait ends at
// once and its work never runs.
TEST_F(BlockingTest, CancelledWorkThatHasNotStartedNeverRuns) {
  Runtime single({.workers = 2, .blocking_threads = 1});
  auto gate = std::make_shared<std::binary_semaphore>(0);
  std::atomic<bool> ran{false};
  auto [bounded, timed_out] = run_test(single, [&]() -> awaitable<std::pair<std::optional<TaskResult>, bool>> {
    auto started = std::make_shared<Notify>();
    auto busy = spawn(single.executor(), "busy", [&, gate, started]() -> awaitable<void> {
      co_await run_blocking(single.blocking(), [gate, started] {
        started->notify_one();
        gate->acquire();
      });
    });
    co_await started->notified();
    auto queued = spawn(single.executor(), "queued", [&]() -> awaitable<bool> {
      auto r = co_await timeout(clock, 50ms, run_blocking(single.blocking(), [&](std::stop_token) {
                                  ran = true;
                                  return 1;
                                }));
      co_return !r.has_value();
    });
    co_await clock.wait_for_sleepers(1);
    clock.advance(50ms);
    auto end = co_await ended(queued);
    gate->release();
    co_await busy.wait();
    // One thread takes jobs in order: the skipped one has gone by now.
    co_await run_blocking(single.blocking(), [] {});
    co_return std::pair{end, (co_await queued.join()).value_or(false)};
  });
  EXPECT_TRUE(bounded.has_value()) << "the wait stayed queued behind the busy thread";
  EXPECT_TRUE(timed_out);
  EXPECT_FALSE(ran.load());
}

TEST(BlockingLifetime, PoolRefusesWorkOnceItsRuntimeIsGone) {
  std::optional<BlockingPool> pool;
  {
    Runtime gone({.workers = 1, .blocking_threads = 1});
    pool.emplace(gone.blocking());
  }
  std::move_only_function<void()> job = [] {};
  EXPECT_FALSE(pool->post(std::move(job)));
  EXPECT_TRUE(job) << "a refused job stays with the caller";

  Runtime rt({.workers = 1, .blocking_threads = 1});
  bool refused = run_test(rt, [&]() -> awaitable<bool> {
    try {
      co_await run_blocking(*pool, [] { return 1; });
    } catch (const boost::system::system_error& e) {
      co_return e.code() == asio::error::operation_aborted;
    }
    co_return false;
  });
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace sorvane::async
