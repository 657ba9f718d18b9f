#include "kernel/db/pool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/async/clock.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/test_util.hpp"

namespace sorvane::db {
namespace {

using namespace std::chrono_literals;
using asio::awaitable;
using async::run_test;
using async::spawn;

// gtest's ASSERT_* return, which a coroutine cannot.
#define CO_ASSERT(condition)                  \
  if (!(condition)) {                         \
    ADD_FAILURE() << "expected: " #condition; \
    co_return;                                \
  }

// An upper bound for waits that should end at once, so a fault fails the
// test instead of hanging it.
constexpr auto generous = 20s;

class PoolTest : public ::testing::Test {
 protected:
  PoolOptions options(std::size_t max_connections) {
    return {.open = {.path = file_}, .max_connections = max_connections};
  }

  // Waits for `task` to end, at most `generous`; nullopt if it did not.
  awaitable<std::optional<async::TaskResult>> ended(const async::TaskHandle& task) {
    co_return co_await task.wait_until(sys_, sys_.now() + generous);
  }

  testing::TempDir dir_;
  std::string file_ = dir_.file("pool.db");
  async::SystemClock sys_;
  async::Runtime rt_{{.workers = 2, .blocking_threads = 4}};
};

struct TaskError {
  explicit TaskError(Error e) : db(std::move(e)) {}
  explicit TaskError(std::string t) : text(std::move(t)) {}
  std::optional<Error> db;
  std::string text;
};

TEST_F(PoolTest, RunAndWriteCommitOrRollBackWithTheirClosure) {
  Pool pool(rt_.blocking(), options(2));
  run_test(rt_, [&]() -> awaitable<void> {
    auto created = co_await pool.write([](Connection& c) { return c.execute("CREATE TABLE t (v INTEGER)"); });
    EXPECT_TRUE(created);

    auto kept = co_await pool.write([](Connection& c) -> Result<std::int64_t> {
      if (auto n = c.exec("INSERT INTO t (v) VALUES (1)"); !n) return n;
      return c.last_insert_rowid();
    });
    EXPECT_EQ(kept, 1);

    auto refused = co_await pool.write([](Connection& c) -> std::expected<int, TaskError> {
      if (!c.exec("INSERT INTO t (v) VALUES (2)")) return std::unexpected(TaskError("insert failed"));
      return std::unexpected(TaskError("changed my mind"));
    });
    CO_ASSERT(!refused);
    EXPECT_EQ(refused.error().text, "changed my mind");

    bool threw = false;
    try {
      co_await pool.write([](Connection& c) {
        EXPECT_TRUE(c.exec("INSERT INTO t (v) VALUES (3)"));
        throw std::runtime_error("boom");
      });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_TRUE(threw);

    auto failed = co_await pool.run([](Connection& c) { return c.exec("INSERT INTO nope VALUES (1)"); });
    CO_ASSERT(!failed);
    EXPECT_EQ(failed.error().message, "no such table: nope");

    auto plain = co_await pool.run([](Connection& c) {
      return c.query_all<std::int64_t>("SELECT v FROM t ORDER BY v").value_or(std::vector<std::int64_t>{-1});
    });
    EXPECT_EQ(plain, (std::vector<std::int64_t>{1}));
  });
}

// Closures that own strings, vectors and aggregates, passed straight into
// the co_await expression.
TEST_F(PoolTest, ClosuresMayOwnWhatTheyUse) {
  struct Entry {
    std::string name;
    std::vector<std::string> tags;
  };
  Pool pool(rt_.blocking(), options(1));
  auto rows = run_test(rt_, [&]() -> awaitable<std::vector<std::tuple<std::string, std::string>>> {
    co_await pool.write([](Connection& c) { return c.execute("CREATE TABLE t (name TEXT, tags TEXT)"); });
    for (int i = 0; i < 20; ++i) {
      co_await pool.write([e = Entry{std::string(40, 'a' + i % 3), {std::string(33, 't'), "u"}}](Connection& c) {
        return c.exec("INSERT INTO t VALUES (?1, ?2)", e.name, e.tags[0] + e.tags[1]);
      });
    }
    auto guard = co_await pool.acquire();
    co_return co_await guard->run([prefix = std::string(40, 'a')](Connection& c) {
      return c.query_all<std::string, std::string>("SELECT name, tags FROM t WHERE name = ?1", prefix)
          .value_or(std::vector<std::tuple<std::string, std::string>>{});
    });
  });
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(std::get<1>(rows[0]), std::string(33, 't') + "u");
}

// The second writer's BEGIN IMMEDIATE meets the first one's write lock and
// waits for it (its busy handler runs) instead of failing.
TEST_F(PoolTest, ImmediateWritersOnTwoConnectionsQueueInsteadOfFailing) {
  auto first = Connection::open({.path = file_});
  auto second = Connection::open({.path = file_});
  ASSERT_TRUE(first && second);
  (*first)->run_blocking(
      [](Connection& c) { ASSERT_TRUE(c.execute("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (0);")); });

  struct Contention {
    std::binary_semaphore first_holds{0};
    std::binary_semaphore second_waits{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool first_done = false;
    int waits = 0;
  } contention;
  // Tells the first writer the lock is contended, then waits for it to
  // finish before trying again.
  (*second)->run_blocking([&](Connection& c) {
    sqlite3_busy_handler(
        c.native_handle(),
        [](void* p, int) {
          auto* s = static_cast<Contention*>(p);
          std::unique_lock lock(s->mutex);
          if (s->waits++ == 0) s->second_waits.release();
          return s->cv.wait_for(lock, generous, [&] { return s->first_done; }) ? 1 : 0;
        },
        &contention);
  });

  auto bump = [](Connection& c) -> Result<void> {
    auto n = c.query_one<std::int64_t>("SELECT n FROM t");
    if (!n) return std::unexpected(n.error());
    if (auto set = c.exec("UPDATE t SET n = ?1", **n + 1); !set) return std::unexpected(set.error());
    return {};
  };
  Result<void> first_result, second_result;
  std::jthread first_writer([&] {
    first_result = (*first)->run_blocking([&](Connection& c) {
      return in_transaction(c, TxMode::immediate, [&](Connection& held) {
        auto r = bump(held);
        contention.first_holds.release();
        // Holds the write lock until the second writer has met it.
        if (!contention.second_waits.try_acquire_for(generous)) ADD_FAILURE() << "the writers never contended";
        return r;
      });
    });
    std::lock_guard lock(contention.mutex);
    contention.first_done = true;
    contention.cv.notify_all();
  });
  ASSERT_TRUE(contention.first_holds.try_acquire_for(generous));
  second_result = (*second)->run_blocking([&](Connection& c) { return in_transaction(c, TxMode::immediate, bump); });
  first_writer.join();
  EXPECT_TRUE(first_result) << first_result.error().to_string();
  EXPECT_TRUE(second_result) << second_result.error().to_string();
  EXPECT_GE(contention.waits, 1);
  (*first)->run_blocking([](Connection& c) { EXPECT_EQ(c.query_one<std::int64_t>("SELECT n FROM t"), 2); });
}

TEST_F(PoolTest, ConcurrentPooledWritersSerialise) {
  Pool pool(rt_.blocking(), options(4));
  constexpr int tasks = 8;
  constexpr int rounds = 10;
  auto [failures, total] = run_test(rt_, [&]() -> awaitable<std::pair<int, Result<std::optional<std::int64_t>>>> {
    auto created = co_await pool.write(
        [](Connection& c) { return c.execute("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (0);"); });
    EXPECT_TRUE(created);
    std::vector<async::JoinHandle<int>> writers;
    for (int i = 0; i < tasks; ++i) {
      writers.push_back(spawn(rt_.executor(), "writer", [pool]() -> awaitable<int> {
        int failed = 0;
        for (int r = 0; r < rounds; ++r) {
          auto done = co_await pool.write([](Connection& c) -> Result<std::int64_t> {
            auto n = c.query_one<std::int64_t>("SELECT n FROM t");
            if (!n) return std::unexpected(n.error());
            return c.exec("UPDATE t SET n = ?1", **n + 1);
          });
          if (!done) {
            ADD_FAILURE() << done.error().to_string();
            ++failed;
          }
        }
        co_return failed;
      }));
    }
    int failed = 0;
    for (auto& w : writers) failed += (co_await w.join()).value_or(rounds);
    co_return std::pair{failed,
                        co_await pool.run([](Connection& c) { return c.query_one<std::int64_t>("SELECT n FROM t"); })};
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(total, tasks * rounds);
}

TEST_F(PoolTest, OpensLazilyAndReusesTheConnection) {
  Pool pool(rt_.blocking(), options(1));
  EXPECT_FALSE(std::filesystem::exists(file_));
  run_test(rt_, [&]() -> awaitable<void> {
    Connection* first = nullptr;
    {
      auto guard = co_await pool.acquire();
      EXPECT_TRUE(guard);
      first = &**guard;
    }
    EXPECT_TRUE(std::filesystem::exists(file_));
    auto again = co_await pool.acquire();
    EXPECT_EQ(&**again, first);
  });
}

// One worker: a task runs from one await point to the next without
// interleaving, so a task that announced itself right before acquire() has
// parked there once the announcement is seen.
TEST_F(PoolTest, WaitersAreServedInOrderAndMayBeCancelled) {
  async::Runtime rt({.workers = 1, .blocking_threads = 2});
  Pool pool(rt.blocking(), options(1));
  std::vector<int> order;
  std::optional<Error> cancelled;
  run_test(rt, [&]() -> awaitable<void> {
    auto held = co_await pool.acquire();
    CO_ASSERT(held);
    std::vector<async::TaskHandle> waiters;
    for (int i = 0; i < 4; ++i) {
      async::Notify parked;
      waiters.push_back(spawn(rt.executor(), "waiter", [&, i]() -> awaitable<void> {
        parked.notify_one();
        auto guard = co_await pool.acquire();
        if (!guard) {
          cancelled = guard.error();
          co_return;
        }
        order.push_back(i);
      }));
      co_await parked.notified();
    }
    waiters[1].abort();
    co_await waiters[1].wait();
    held->release();
    for (auto& w : waiters) co_await w.wait();
  });
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->kind, ErrorKind::cancelled);
}

TEST_F(PoolTest, AbandonedTaskGivesItsConnectionBack) {
  Pool pool(rt_.blocking(), options(1));
  auto next = run_test(rt_, [&]() -> awaitable<std::optional<bool>> {
    async::Notify holding;
    async::Notify never;
    auto holder = spawn(rt_.executor(), "holder", [&]() -> awaitable<void> {
      auto guard = co_await pool.acquire();
      holding.notify_one();
      co_await never.notified();
    });
    co_await holding.notified();
    holder.abort();
    auto r = co_await async::timeout(sys_, generous, pool.acquire());
    if (!r) co_return std::nullopt;
    co_return r->has_value();
  });
  ASSERT_TRUE(next) << "the connection did not come back";
  EXPECT_TRUE(*next);
}

TEST_F(PoolTest, TransactionLeftOpenIsRolledBackOnReturn) {
  Pool pool(rt_.blocking(), options(1));
  run_test(rt_, [&]() -> awaitable<void> {
    {
      auto guard = co_await pool.acquire();
      co_await guard->run([](Connection& c) {
        ASSERT_TRUE(c.execute("CREATE TABLE t (v); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
      });
    }
    auto guard = co_await pool.acquire();
    co_await guard->run([](Connection& c) {
      EXPECT_FALSE(c.in_transaction());
      EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM t"), 0);
    });
  });
  // The write lock is free for others too.
  auto other = Connection::open({.path = file_, .busy_timeout = 0ms});
  ASSERT_TRUE(other);
  (*other)->run_blocking([](Connection& c) { EXPECT_TRUE(c.exec("INSERT INTO t VALUES (2)")); });
}

TEST_F(PoolTest, FailedOpenReachesEveryWaiter) {
  Pool pool(rt_.blocking(), {.open = {.path = dir_.file("missing/pool.db")}, .max_connections = 1});
  auto failures = run_test(rt_, [&]() -> awaitable<int> {
    std::vector<async::JoinHandle<bool>> acquirers;
    for (int i = 0; i < 3; ++i) {
      acquirers.push_back(spawn(rt_.executor(), "acquirer", [pool]() -> awaitable<bool> {
        auto guard = co_await pool.acquire();
        co_return !guard && guard.error().code == rc::cantopen;
      }));
    }
    int failed = 0;
    for (auto& a : acquirers) failed += (co_await a.join()).value_or(false) ? 1 : 0;
    co_return failed;
  });
  EXPECT_EQ(failures, 3);
}

TEST_F(PoolTest, CloseWaitsForLentConnectionsAndRefusesLaterAcquires) {
  Pool pool(rt_.blocking(), options(1));
  run_test(rt_, [&]() -> awaitable<void> {
    auto held = co_await pool.acquire();
    CO_ASSERT(held);
    co_await held->run([](Connection& c) { EXPECT_TRUE(c.execute("CREATE TABLE t (v)")); });
    EXPECT_TRUE(std::filesystem::exists(file_ + "-wal"));

    async::Notify parked;
    auto waiter = spawn(rt_.executor(), "waiter", [&]() -> awaitable<Result<PooledConnection>> {
      parked.notify_one();
      co_return co_await pool.acquire();
    });
    co_await parked.notified();
    auto closer = spawn(rt_.executor(), "closer", [pool]() { return pool.close(std::chrono::hours(1)); });
    auto refused = co_await waiter.join();
    CO_ASSERT(refused && !*refused);
    EXPECT_EQ((*refused).error().kind, ErrorKind::closed);
    EXPECT_FALSE(closer.is_finished());

    held->release();
    auto report = co_await closer.join();
    CO_ASSERT(report);
    EXPECT_EQ(report->closed, 1u);
    EXPECT_EQ(report->not_returned, 0u);
    EXPECT_FALSE(std::filesystem::exists(file_ + "-wal")) << "the last connection closed";

    auto later = co_await pool.acquire();
    CO_ASSERT(!later);
    EXPECT_EQ(later.error().kind, ErrorKind::closed);
    auto work = co_await pool.write([](Connection&) {});
    CO_ASSERT(!work);
    EXPECT_EQ(work.error().kind, ErrorKind::closed);
  });
}

TEST_F(PoolTest, CloseReportsAConnectionKeptPastTheLimit) {
  // One blocking thread runs jobs in order, so an empty job shows when the
  // connection's teardown has run.
  async::Runtime rt({.workers = 2, .blocking_threads = 1});
  auto clock = std::make_shared<async::ManualClock>();
  auto opts = options(2);
  opts.clock = clock;
  Pool pool(rt.blocking(), opts);
  run_test(rt, [&]() -> awaitable<void> {
    auto busy = co_await pool.acquire();
    CO_ASSERT(busy);
    co_await busy->run([](Connection& c) { EXPECT_TRUE(c.execute("CREATE TABLE t (v)")); });
    {
      auto other = co_await pool.acquire();  // opens a second connection, then idles
      EXPECT_TRUE(other);
    }
    auto closer = spawn(rt.executor(), "closer", [pool]() { return pool.close(10ms); });
    co_await clock->wait_for_sleepers(1);
    clock->advance(10ms);
    auto report = co_await closer.join();
    CO_ASSERT(report);
    EXPECT_EQ(report->closed, 1u);
    EXPECT_EQ(report->not_returned, 1u);
    EXPECT_FALSE(report->complete());
    EXPECT_TRUE(pool.is_closed());
    EXPECT_FALSE(co_await pool.acquire());

    EXPECT_TRUE(std::filesystem::exists(file_ + "-wal")) << "the busy connection is still open";
    busy->release();  // closes as it comes back
    co_await async::run_blocking(rt.blocking(), [] {});
    EXPECT_FALSE(std::filesystem::exists(file_ + "-wal"));
  });
}

// A timeout (or abort) interrupts the work on the connection: a statement
// that would run for ever, and a wait for a lock that another connection
// holds for as long as the test runs. The connection then serves the next
// holder normally.
TEST_F(PoolTest, TimeoutInterruptsTheWorkAndTheConnectionStaysUsable) {
  async::ManualClock clock;
  Pool pool(rt_.blocking(), {.open = {.path = file_, .busy_timeout = std::chrono::hours(1)}, .max_connections = 1});
  auto holder = Connection::open({.path = file_});
  ASSERT_TRUE(holder);
  (*holder)->run_blocking([](Connection& c) { ASSERT_TRUE(c.execute("CREATE TABLE t (v); INSERT INTO t VALUES (1);")); });

  struct Case {
    const char* name;
    std::function<Result<std::int64_t>(Connection&)> work;
  };
  const Case cases[] = {
      {"endless statement",
       [](Connection& c) -> Result<std::int64_t> {
         auto n = c.query_one<std::int64_t>(
             "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n");
         if (!n) return std::unexpected(n.error());
         return n->value_or(0);
       }},
      {"lock held elsewhere", [](Connection& c) { return c.exec("INSERT INTO t VALUES (2)"); }},
  };
  std::optional<Transaction> write_lock;
  (*holder)->run_blocking([&](Connection& c) { write_lock.emplace(*c.begin(TxMode::immediate)); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [bounded, outcome] = run_test(rt_, [&]() -> awaitable<std::pair<std::optional<async::TaskResult>, std::string>> {
      async::Notify started;
      std::string seen;
      auto task = spawn(rt_.executor(), c.name, [&]() -> awaitable<void> {
        auto r = co_await async::timeout(clock, 50ms, pool.run([&](Connection& conn) {
          started.notify_one();
          auto out = c.work(conn);
          seen = out ? "finished" : out.error().message;
          return out;
        }));
        EXPECT_FALSE(r.has_value()) << "timed out";
      });
      co_await started.notified();
      co_await clock.wait_for_sleepers(1);
      clock.advance(50ms);
      auto end = co_await ended(task);
      co_return std::pair{end, seen};
    });
    ASSERT_TRUE(bounded) << "the timeout waited for the work";
    EXPECT_TRUE(bounded->has_value());
    EXPECT_EQ(outcome, "interrupted");
  }
  (*holder)->run_blocking([&](Connection&) { write_lock.reset(); });
  auto after = run_test(rt_, [&]() -> awaitable<Result<std::int64_t>> {
    co_return co_await pool.write([](Connection& c) { return c.exec("INSERT INTO t VALUES (3)"); });
  });
  EXPECT_EQ(after, 1);
}

// A VFS over the default one whose file deletions wait at a gate while it is
// armed: closing the last connection deletes the WAL file, so an armed gate
// holds a connection's teardown.
class DeleteGate {
 public:
  DeleteGate() {
    static sqlite3_vfs vfs = [] {
      sqlite3_vfs v = *sqlite3_vfs_find(nullptr);
      v.zName = "gated";
      v.xDelete = [](sqlite3_vfs*, const char* name, int sync) {
        DeleteGate* gate = current;
        if (gate) gate->pass();
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        int rc = real->xDelete(real, name, sync);
        if (gate) gate->deleted.notify_one();
        return rc;
      };
      return v;
    }();
    sqlite3_vfs_register(&vfs, 0);
    current = this;
  }
  ~DeleteGate() { current = nullptr; }

  void arm() { armed_ = true; }
  void open() {
    std::lock_guard lock(mutex_);
    opened_ = true;
    cv_.notify_all();
  }
  bool held_too_long() const { return timed_out_; }

  async::Notify deleted;

 private:
  void pass() {
    if (!armed_) return;
    std::unique_lock lock(mutex_);
    timed_out_ = !cv_.wait_for(lock, generous, [&] { return opened_; });
  }

  static inline DeleteGate* current = nullptr;
  std::atomic<bool> armed_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool opened_ = false;
  std::atomic<bool> timed_out_ = false;
};

// On the only worker, a task gives a connection back after the pool's
// close; the teardown waits at the gate, which the same task opens next.
TEST_F(PoolTest, ConnectionReturnedAfterCloseIsTornDownOffTheWorkers) {
  DeleteGate gate;
  async::Runtime rt({.workers = 1, .blocking_threads = 1});
  Pool pool(rt.blocking(), {.open = {.path = "file:" + file_ + "?vfs=gated"}, .max_connections = 1});
  run_test(rt, [&]() -> awaitable<void> {
    auto held = co_await pool.acquire();
    CO_ASSERT(held);
    co_await held->run([](Connection& c) { EXPECT_TRUE(c.execute("CREATE TABLE t (v)")); });
    auto report = co_await pool.close(0ms);
    EXPECT_EQ(report.not_returned, 1u);
    gate.arm();
    held->release();
    gate.open();
    co_await gate.deleted.notified();
  });
  EXPECT_FALSE(gate.held_too_long()) << "the teardown ran on the only worker";
}

// A task parked in acquire() is dropped with the runtime; the connection it
// waited for comes back later without touching it, and the pool still lends.
TEST_F(PoolTest, WaiterThatOutlivesTheRuntimeIsDroppedWithIt) {
  std::optional<Pool> pool;
  std::optional<PooledConnection> held;
  {
    async::Runtime rt({.workers = 1, .blocking_threads = 1});
    pool.emplace(rt.blocking(), options(1));
    run_test(rt, [&]() -> awaitable<void> {
      auto first = co_await pool->acquire();
      CO_ASSERT(first);
      held.emplace(std::move(*first));
      async::Notify parked;
      spawn(rt.executor(), "waiter", [&parked, p = *pool]() -> awaitable<void> {
        parked.notify_one();
        auto guard = co_await p.acquire();
      }).detach();
      co_await parked.notified();
    });
  }
  held.reset();
  async::Runtime other({.workers = 1, .blocking_threads = 1});
  auto lent = run_test(other, [&]() -> awaitable<bool> { co_return (co_await pool->acquire()).has_value(); });
  EXPECT_TRUE(lent);
  pool.reset();
}

}  // namespace
}  // namespace sorvane::db
