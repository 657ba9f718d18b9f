#include "kernel/async/mutex.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/rwlock.hpp"
#include "kernel/async/semaphore.hpp"
#include "kernel/async/slot.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::async {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// One worker: a task runs from one await point to the next without
// interleaving, so "spawned and parked" is observable through a signal sent
// right before the wait.
class SyncTest : public ::testing::Test {
 public:
  Runtime rt{Runtime::Options{.workers = 1, .blocking_threads = 1}};

  // Spawns a task that announces itself, runs `acquire` (which parks), then
  // appends `name` to `order`; returns once the task is parked.
  template <class Acquire>
  awaitable<TaskHandle> queue_up(std::vector<std::string>& order, std::string name, Acquire acquire) {
    Notify parked;
    auto h = spawn(rt.executor(), name, [&order, &parked, name, acquire]() -> awaitable<void> {
      parked.notify_one();
      auto guard = co_await acquire();
      order.push_back(name);
    });
    co_await parked.notified();
    co_return h.handle();
  }
};

awaitable<void> wait_all(std::vector<TaskHandle> tasks) {
  for (auto& t : tasks) co_await t.wait();
}

TEST_F(SyncTest, MutexHandsTheLockToWaitersInArrivalOrder) {
  Mutex m;
  std::vector<std::string> order;
  run_test(rt, [&]() -> awaitable<void> {
    auto held = co_await m.lock();
    std::vector<TaskHandle> tasks;
    for (const char* name : {"a", "b", "c"}) {
      tasks.push_back(co_await queue_up(order, name, [&m] { return m.lock(); }));
    }
    // Queued waiters keep a newcomer out even while the lock changes hands.
    held.unlock();
    EXPECT_FALSE(m.try_lock().has_value());
    co_await wait_all(std::move(tasks));
  });
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST_F(SyncTest, AbortedMutexWaiterGivesItsTurnToTheNext) {
  Mutex m;
  std::vector<std::string> order;
  run_test(rt, [&]() -> awaitable<void> {
    auto held = co_await m.lock();
    auto a = co_await queue_up(order, "a", [&m] { return m.lock(); });
    auto b = co_await queue_up(order, "b", [&m] { return m.lock(); });
    a.abort();
    auto ra = co_await a.wait();
    EXPECT_TRUE(!ra.has_value() && ra.error().aborted());
    held.unlock();
    co_await b.wait();
  });
  EXPECT_EQ(order, (std::vector<std::string>{"b"}));
}

TEST(SyncStress, MutexExcludesAcrossWorkerThreads) {
  Runtime rt(Runtime::Options{.workers = 4, .blocking_threads = 1});
  Mutex m;
  long counter = 0;  // deliberately unsynchronised apart from the mutex
  constexpr int kTasks = 16;
  constexpr int kRounds = 500;
  run_test(rt, [&]() -> awaitable<void> {
    std::vector<TaskHandle> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.push_back(spawn(rt.executor(), "inc", [&]() -> awaitable<void> {
        for (int i = 0; i < kRounds; ++i) {
          auto g = co_await m.lock();
          const long seen = counter;
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          counter = seen + 1;
        }
      }));
    }
    co_await wait_all(std::move(tasks));
  });
  EXPECT_EQ(counter, long{kTasks} * kRounds);
}

TEST_F(SyncTest, RwLockLetsReadersShareAndQueuesNewReadersBehindAWaitingWriter) {
  RwLock lock;
  std::vector<std::string> order;
  run_test(rt, [&]() -> awaitable<void> {
    auto r1 = co_await lock.read();
    auto r2 = lock.try_read();
    EXPECT_TRUE(r2.has_value());  // readers share
    auto w = co_await queue_up(order, "w", [&lock] { return lock.write(); });
    // A writer is queued: later readers must not overtake it.
    EXPECT_FALSE(lock.try_read().has_value());
    auto late = co_await queue_up(order, "late-reader", [&lock] { return lock.read(); });
    r1.unlock();
    EXPECT_FALSE(w.is_finished());
    r2.reset();
    co_await w.wait();
    co_await late.wait();
  });
  EXPECT_EQ(order, (std::vector<std::string>{"w", "late-reader"}));
}

TEST_F(SyncTest, RwLockAdmitsTheReadersAtTheHeadTogether) {
  RwLock lock;
  std::vector<std::string> order;
  run_test(rt, [&]() -> awaitable<void> {
    auto w = co_await lock.write();
    Notify both_in;
    int inside = 0;
    std::vector<TaskHandle> readers;
    for (const char* name : {"r1", "r2"}) {
      // Each reader keeps its hold until both are inside: possible only if
      // they share the lock.
      readers.push_back(co_await queue_up(order, name, [&lock, &inside, &both_in]() -> awaitable<ReadGuard> {
        auto g = co_await lock.read();
        if (++inside == 2) {
          both_in.notify_waiters();
        } else {
          co_await both_in.notified();
        }
        co_return g;
      }));
    }
    auto w2 = co_await queue_up(order, "w2", [&lock] { return lock.write(); });
    w.unlock();
    co_await wait_all(std::move(readers));
    co_await w2.wait();
  });
  EXPECT_EQ(order, (std::vector<std::string>{"r2", "r1", "w2"}));
}

TEST_F(SyncTest, AbortedQueuedWriterReleasesTheReadersBehindIt) {
  RwLock lock;
  std::vector<std::string> order;
  run_test(rt, [&]() -> awaitable<void> {
    auto r = co_await lock.read();
    auto w = co_await queue_up(order, "w", [&lock] { return lock.write(); });
    auto reader = co_await queue_up(order, "reader", [&lock] { return lock.read(); });
    w.abort();
    co_await w.wait();
    co_await reader.wait();  // would hang if the reader stayed behind the aborted writer
  });
  EXPECT_EQ(order, (std::vector<std::string>{"reader"}));
}

TEST_F(SyncTest, SemaphoreTryAcquireNeverWaitsAndReleasedPermitsGoToWaitersInOrder) {
  Semaphore sem(1);
  std::vector<std::string> order;
  run_test(rt, [&]() -> awaitable<void> {
    auto p = sem.try_acquire();
    EXPECT_TRUE(p.has_value());
    EXPECT_FALSE(sem.try_acquire().has_value());
    auto a = co_await queue_up(order, "a", [&sem] { return sem.acquire(); });
    auto b = co_await queue_up(order, "b", [&sem] { return sem.acquire(); });
    p.reset();
    EXPECT_FALSE(sem.try_acquire().has_value());  // the permit went to "a"
    co_await a.wait();
    co_await b.wait();
    sem.add_permits(1);
    EXPECT_EQ(sem.available(), 2u);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SyncTest, NotifyStoresOnePermitOnlyWhenNobodyWaits) {
  Notify n;
  n.notify_one();
  n.notify_one();
  EXPECT_TRUE(n.take_permit());
  EXPECT_FALSE(n.take_permit());  // permits do not add up

  run_test(rt, [&]() -> awaitable<void> {
    n.notify_one();
    co_await n.notified();  // consumes the stored permit without waiting

    std::vector<std::string> woken;
    std::vector<TaskHandle> waiters;
    for (const char* name : {"a", "b"}) {
      Notify parked;
      waiters.push_back(spawn(rt.executor(), name, [&, name]() -> awaitable<void> {
        parked.notify_one();
        co_await n.notified();
        woken.push_back(name);
      }));
      co_await parked.notified();
    }
    n.notify_waiters();
    co_await wait_all(std::move(waiters));
    EXPECT_EQ(woken, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(n.take_permit());  // a broadcast stores nothing

    // With a waiter present, notify_one wakes it instead of storing.
    Notify parked;
    auto one = spawn(rt.executor(), "one", [&]() -> awaitable<void> {
      parked.notify_one();
      co_await n.notified();
    });
    co_await parked.notified();
    n.notify_one();
    co_await one.wait();
    EXPECT_FALSE(n.take_permit());
  });
}

TEST_F(SyncTest, SlotReadersCloneWhileWritersExclude) {
  Slot<std::string> slot;
  Slot<std::string> same = slot;  // copies share the value
  run_test(rt, [&]() -> awaitable<void> {
    EXPECT_FALSE((co_await slot.get()).has_value());
    co_await slot.publish("ctx-1");
    EXPECT_EQ(co_await same.get(), std::optional<std::string>("ctx-1"));

    std::vector<std::string> order;
    auto guard = co_await slot.write();
    auto reader = co_await queue_up(order, "reader", [&slot]() -> awaitable<std::optional<std::string>> {
      co_return co_await slot.get();
    });
    **guard = "ctx-2";
    EXPECT_TRUE(order.empty());
    { auto release = std::move(guard); }
    co_await reader.wait();
    EXPECT_EQ(order, (std::vector<std::string>{"reader"}));

    EXPECT_EQ(co_await slot.take(), std::optional<std::string>("ctx-2"));
    EXPECT_FALSE((co_await same.get()).has_value());
  });
}

TEST_F(SyncTest, SlotReadGuardHoldsWritersOffUntilReleased) {
  Slot<std::string> slot;
  run_test(rt, [&]() -> awaitable<void> {
    co_await slot.publish("ctx-1");
    std::vector<std::string> order;
    auto held = co_await slot.read();
    EXPECT_EQ(**held, "ctx-1");
    auto writer = co_await queue_up(order, "writer", [&slot]() -> awaitable<std::optional<std::string>> {
      co_return co_await slot.take();
    });
    EXPECT_TRUE(order.empty()) << "the writer waits for the reader";
    held.release();
    co_await writer.wait();
    EXPECT_EQ(order, (std::vector<std::string>{"writer"}));
    auto empty = co_await slot.read();
    EXPECT_FALSE(empty->has_value());
  });
}

}  // namespace
}  // namespace sorvane::async
