#include "kernel/async/task.hpp"

#include "kernel/async/cancellation.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/semaphore.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/db/test_util.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <tuple>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::async {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

class TaskTest : public ::testing::Test {
 public:
  Runtime rt{Runtime::Options{.workers = 2, .blocking_threads = 2}};
  ManualClock clock;
};

// Records failure reports for the duration of a test.
class HookRecorder {
 public:
  HookRecorder() {
    previous_ = set_task_failure_hook([this](std::string_view task, std::string_view message) {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::string(task) + ": " + std::string(message));
    });
  }
  ~HookRecorder() { set_task_failure_hook(std::move(previous_)); }
  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  TaskFailureHook previous_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

TEST_F(TaskTest, JoinYieldsTheValueAndVoidTasksComplete) {
  auto [value, void_ok] = run_test(rt, [&]() -> awaitable<std::pair<int, bool>> {
    auto h = spawn(rt.executor(), "answer", []() -> awaitable<int> { co_return 42; });
    auto v = spawn(rt.executor(), "nothing", []() -> awaitable<void> { co_return; });
    auto r = co_await h.join();
    auto rv = co_await v.join();
    co_return std::pair{r.value_or(-1), rv.has_value()};
  });
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(void_ok);
}

// Each case parks the task at a different kind of await point that would
// never end by itself.
struct BlockCase {
  const char* name;
  std::function<awaitable<void>(TaskTest&, Mutex&, Notify&, Receiver<int>&)> block;
};

TEST_F(TaskTest, AbortEndsTheTaskAtItsAwaitPointAndSkipsTheRest) {
  const std::vector<BlockCase> cases = {
      {"notify", [](TaskTest&, Mutex&, Notify& n, Receiver<int>&) { return n.notified(); }},
      {"manual sleep", [](TaskTest& t, Mutex&, Notify&, Receiver<int>&) { return t.clock.sleep(1h); }},
      {"system timer",
       [](TaskTest&, Mutex&, Notify&, Receiver<int>&) -> awaitable<void> {
         SystemClock sys;
         co_await sys.sleep(1h);
       }},
      {"held mutex",
       [](TaskTest&, Mutex& m, Notify&, Receiver<int>&) -> awaitable<void> { auto g = co_await m.lock(); }},
      {"empty channel",
       [](TaskTest&, Mutex&, Notify&, Receiver<int>& rx) -> awaitable<void> { co_await rx.receive(); }},
      {"inside select",
       [](TaskTest& t, Mutex&, Notify& n, Receiver<int>&) -> awaitable<void> {
         co_await select(n.notified(), t.clock.sleep(1h));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mutex mutex;
    auto held = mutex.try_lock();
    Notify never;
    auto ch = Channel<int>::create(1);
    std::atomic<bool> after{false};
    auto r = run_test(rt, [&]() -> awaitable<TaskResult> {
      Notify reached;
      auto h = spawn(rt.executor(), c.name, [&]() -> awaitable<void> {
        reached.notify_one();
        co_await c.block(*this, mutex, never, ch.receiver);
        after = true;
      });
      co_await reached.notified();
      h.abort();
      co_return co_await h.wait();
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().aborted());
    EXPECT_FALSE(after.load());
    // The aborted wait left nothing behind: the mutex is still held by us
    // alone and a notification is stored rather than consumed.
    held.reset();
    EXPECT_TRUE(mutex.try_lock().has_value());
    never.notify_one();
    EXPECT_TRUE(never.take_permit());
    EXPECT_EQ(clock.sleepers(), 0u);
  }
}

TEST_F(TaskTest, AbortBeforeTheFirstStepRunsNothing) {
  // With one worker, busy with the test coroutine, the new task cannot take
  // its first step before the abort.
  Runtime single(Runtime::Options{.workers = 1, .blocking_threads = 1});
  std::atomic<bool> ran{false};
  auto r = run_test(single, [&]() -> awaitable<TaskResult> {
    auto h = spawn(single.executor(), "late", [&]() -> awaitable<void> {
      ran = true;
      co_return;
    });
    h.abort();
    co_return co_await h.wait();
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().aborted());
  EXPECT_FALSE(ran.load());
}

TEST_F(TaskTest, ExceptionBecomesTheTaskFailureAndIsReportedOnce) {
  HookRecorder hook;
  auto [failed, blocking_failed, survivor] =
      run_test(rt, [&]() -> awaitable<std::tuple<TaskResult, TaskResult, int>> {
        auto bad = spawn(rt.executor(), "bad", []() -> awaitable<int> {
          throw std::runtime_error("boom");
          co_return 1;
        });
        auto bad_blocking = spawn(rt.executor(), "bad-blocking", [&]() -> awaitable<void> {
          co_await run_blocking(rt.blocking(), []() -> int { throw std::logic_error("disk on fire"); });
        });
        auto good = spawn(rt.executor(), "good", []() -> awaitable<int> { co_return 7; });
        auto rb = co_await bad.wait();
        auto rbb = co_await bad_blocking.wait();
        auto rg = co_await good.join();
        co_return std::tuple{rb, rbb, rg.value_or(0)};
      });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().failed());
  EXPECT_EQ(failed.error().message, "boom");
  ASSERT_FALSE(blocking_failed.has_value());
  EXPECT_EQ(blocking_failed.error().message, "disk on fire");
  EXPECT_EQ(survivor, 7);
  auto reports = hook.reports();
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{"bad-blocking: disk on fire", "bad: boom"}));
}

TEST_F(TaskTest, AbortIsNotReportedAsAFailure) {
  HookRecorder hook;
  run_test(rt, [&]() -> awaitable<void> {
    Notify never;
    Notify reached;
    auto h = spawn(rt.executor(), "aborted", [&]() -> awaitable<void> {
      reached.notify_one();
      co_await never.notified();
    });
    co_await reached.notified();
    h.abort();
    co_await h.wait();
  });
  EXPECT_TRUE(hook.reports().empty());
}

TEST_F(TaskTest, DroppedHandleDetachesAndAbortAfterTheEndKeepsTheResult) {
  auto [detached_value, finished] = run_test(rt, [&]() -> awaitable<std::pair<int, TaskResult>> {
    auto ch = Channel<int>::create(1);
    Notify go;
    {
      auto h = spawn(rt.executor(), "detached", [&, tx = std::move(ch.sender)]() mutable -> awaitable<void> {
        co_await go.notified();
        co_await tx.send(5);
      });
    }
    go.notify_one();
    auto v = co_await ch.receiver.receive();

    auto done = spawn(rt.executor(), "done", []() -> awaitable<void> { co_return; });
    co_await done.wait();
    done.abort();
    co_return std::pair{v.value_or(0), co_await done.wait()};
  });
  EXPECT_EQ(detached_value, 5);
  EXPECT_TRUE(finished.has_value());
}

TEST_F(TaskTest, WaitUntilReportsAnEndedTaskEvenPastTheDeadline) {
  run_test(rt, [&]() -> awaitable<void> {
    auto quick = spawn(rt.executor(), "quick", []() -> awaitable<void> { co_return; });
    co_await quick.wait();
    auto past = clock.now() - 1s;
    auto r = co_await quick.handle().wait_until(clock, past);
    EXPECT_TRUE(r.has_value());

    Notify never;
    auto stuck = spawn(rt.executor(), "stuck", [&]() -> awaitable<void> { co_await never.notified(); });
    auto deadline = clock.now() + 5s;
    auto waiter = spawn(rt.executor(), "waiter", [&]() -> awaitable<std::optional<TaskResult>> {
      co_return co_await stuck.handle().wait_until(clock, deadline);
    });
    co_await clock.wait_for_sleepers(1);
    clock.advance(4s);
    EXPECT_EQ(clock.sleepers(), 1u);
    clock.advance(1s);
    auto missed = co_await waiter.join();
    EXPECT_TRUE(missed.has_value() && !missed->has_value());
    EXPECT_FALSE(stuck.is_finished());
    stuck.abort();
    co_await stuck.wait();
  });
}

TEST_F(TaskTest, ShutdownDropsTasksStillWaiting) {
  // Tasks parked on our primitives, on Asio timers and in the database pool
  // must be freed when the runtime goes (the sanitized build checks for
  // leaks), and interruptible blocking work is asked to stop, or the
  // shutdown would wait for it for ever.
  auto local = std::make_unique<Runtime>(Runtime::Options{.workers = 2, .blocking_threads = 2});
  auto notify = std::make_shared<Notify>();
  auto ch = Channel<int>::create(1);
  db::testing::TempDir dir;
  std::optional<db::Pool> pool;
  std::optional<db::PooledConnection> held;
  Notify started;
  run_test(*local, [&]() -> awaitable<void> {
    spawn(local->executor(), "on-notify", [notify, &started]() -> awaitable<void> {
      started.notify_one();
      co_await notify->notified();
    }).detach();
    co_await started.notified();
    spawn(local->executor(), "on-channel", [rx = std::move(ch.receiver), &started]() mutable -> awaitable<void> {
      started.notify_one();
      co_await rx.receive();
    }).detach();
    co_await started.notified();
    spawn(local->executor(), "on-timer", [&started]() -> awaitable<void> {
      SystemClock sys;
      started.notify_one();
      co_await sys.sleep(1h);
    }).detach();
    co_await started.notified();

    pool.emplace(local->blocking(), db::PoolOptions{.open = {.path = dir.file("t.db")}, .max_connections = 1});
    auto first = co_await pool->acquire();
    EXPECT_TRUE(first);
    if (first) held.emplace(std::move(*first));
    for (int i = 0; i < 2; ++i) {
      spawn(local->executor(), "on-pool", [p = *pool, &started]() -> awaitable<void> {
        started.notify_one();
        auto guard = co_await p.acquire();
      }).detach();
      co_await started.notified();
    }
    spawn(local->executor(), "on-blocking", [&started, blocking = local->blocking()]() -> awaitable<void> {
      co_await run_blocking(blocking, [&started](std::stop_token stop) {
        started.notify_one();
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
      });
    }).detach();
    co_await started.notified();
  });
  local.reset();
  // The channel's receiver died with its task.
  EXPECT_TRUE(ch.sender.is_closed());
  // The pool's waiters are gone: the connection goes back without them.
  held.reset();
  EXPECT_FALSE(pool->is_closed());
}

TEST(RuntimeRules, ShutdownIsRefusedFromTheRuntimesOwnThreads) {
  Runtime rt({.workers = 2, .blocking_threads = 1});
  auto [from_worker, from_blocking, still_runs] = run_test(rt, [&]() -> awaitable<std::tuple<bool, bool, int>> {
    const bool worker = rt.shutdown() == std::unexpected(RuntimeError::OnOwnThread);
    const bool blocking =
        co_await run_blocking(rt.blocking(), [&] { return rt.shutdown() == std::unexpected(RuntimeError::OnOwnThread); });
    auto after = co_await spawn(rt.executor(), "after", []() -> awaitable<int> { co_return 5; }).join();
    co_return std::tuple{worker, blocking, after.value_or(0)};
  });
  EXPECT_TRUE(from_worker);
  EXPECT_TRUE(from_blocking);
  EXPECT_EQ(still_runs, 5);
  EXPECT_TRUE(rt.shutdown());
}

// Handles of a task that ended and of one that the shutdown dropped, used
// and destroyed after the runtime is gone.
TEST(TaskLifetime, HandlesMayOutliveTheirRuntime) {
  auto never = std::make_shared<Notify>();
  std::optional<JoinHandle<int>> ended;
  TaskHandle parked;
  {
    Runtime local({.workers = 1, .blocking_threads = 1});
    run_test(local, [&]() -> awaitable<void> {
      ended.emplace(spawn(local.executor(), "ended", []() -> awaitable<int> { co_return 1; }));
      co_await ended->wait();
      Notify started;
      parked = spawn(local.executor(), "parked", [never, &started]() -> awaitable<void> {
        started.notify_one();
        co_await never->notified();
      });
      co_await started.notified();
    });
  }
  EXPECT_TRUE(ended->is_finished());
  EXPECT_TRUE(parked.is_finished());
  parked.abort();
  ended->abort();
  Runtime other({.workers = 1, .blocking_threads = 1});
  auto [value, dropped] = run_test(other, [&]() -> awaitable<std::pair<int, TaskResult>> {
    auto v = co_await ended->join();
    co_return std::pair{v.value_or(0), co_await parked.wait()};
  });
  EXPECT_EQ(value, 1);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(dropped.error().aborted());
  ended.reset();
  parked = {};
}

// Primitives with waits parked on them when the runtime goes, and guards
// released after it is gone: the waits go with their tasks, the guards only
// touch their primitive, and the primitives stay usable.
TEST(TaskLifetime, PrimitivesAndWhatTheyLentMayOutliveTheirRuntime) {
  Mutex mutex;
  Semaphore semaphore(1);
  Notify notify;
  ManualClock clock;
  std::optional<MutexGuard> guard;
  std::optional<SemaphorePermit> permit;
  {
    Runtime local({.workers = 1, .blocking_threads = 1});
    run_test(local, [&]() -> awaitable<void> {
      guard.emplace(co_await mutex.lock());
      permit.emplace(co_await semaphore.acquire());
      // One worker: a task that announced itself has parked once the
      // announcement is seen.
      const std::function<awaitable<void>()> waits[] = {
          [&]() -> awaitable<void> { auto g = co_await mutex.lock(); },
          [&]() -> awaitable<void> { auto p = co_await semaphore.acquire(); },
          [&] { return notify.notified(); },
          [&] { return clock.sleep(1h); },
      };
      for (const auto& wait : waits) {
        Notify parked;
        spawn(local.executor(), "waits", [&parked, &wait]() -> awaitable<void> {
          parked.notify_one();
          co_await wait();
        }).detach();
        co_await parked.notified();
      }
      EXPECT_EQ(clock.sleepers(), 1u);
    });
  }
  guard.reset();
  permit.reset();
  EXPECT_TRUE(mutex.try_lock().has_value());
  EXPECT_EQ(semaphore.available(), 1u);
  notify.notify_one();
  EXPECT_TRUE(notify.take_permit());
  EXPECT_EQ(clock.sleepers(), 0u);
  clock.advance(2h);
}

}  // namespace
}  // namespace sorvane::async
