#include "kernel/db/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "kernel/db/test_util.hpp"

namespace sorvane::db {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using asio::awaitable;
using asio::use_awaitable;

// Lets every task that is ready run up to its next suspension.
awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, use_awaitable); }

awaitable<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(use_awaitable);
}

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
  // Runs `task` to completion on `threads` threads.
  template <class T>
  T run(awaitable<T> task, int threads = 1) {
    auto future = asio::co_spawn(ctx_, std::move(task), asio::use_future);
    std::vector<std::jthread> extra;
    for (int i = 1; i < threads; ++i) extra.emplace_back([this] { ctx_.run(); });
    ctx_.run();
    extra.clear();
    ctx_.restart();
    return future.get();
  }

  PoolOptions options(std::size_t max_connections) {
    return {.open = {.path = file_}, .max_connections = max_connections};
  }

  testing::TempDir dir_;
  std::string file_ = dir_.file("pool.db");
  asio::io_context ctx_;
};

struct TaskError {
  explicit TaskError(Error e) : db(std::move(e)) {}
  explicit TaskError(std::string t) : text(std::move(t)) {}
  std::optional<Error> db;
  std::string text;
};

TEST_F(PoolTest, RunAndWriteCommitOrRollBackWithTheirClosure) {
  Pool pool(options(2));
  run([&]() -> awaitable<void> {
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
  }());
}

TEST_F(PoolTest, ImmediateWritersOnTwoConnectionsQueueInsteadOfFailing) {
  auto first = Connection::open({.path = file_});
  auto second = Connection::open({.path = file_});
  ASSERT_TRUE(first && second);
  (*first)->run_blocking(
      [](Connection& c) { ASSERT_TRUE(c.execute("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (0);")); });

  // The first holds the write lock until the second is about to ask for it;
  // the second then waits on its busy timeout rather than failing.
  std::binary_semaphore second_starting{0};
  std::binary_semaphore first_done{0};
  auto bump = [](Connection& c) -> Result<void> {
    auto n = c.query_one<std::int64_t>("SELECT n FROM t");
    if (!n) return std::unexpected(n.error());
    if (auto set = c.exec("UPDATE t SET n = ?1", **n + 1); !set) return std::unexpected(set.error());
    return {};
  };
  Result<void> first_result, second_result;
  (*first)->post([&] {
    first_result = in_transaction(**first, TxMode::immediate, [&](Connection& c) {
      auto r = bump(c);
      second_starting.acquire();
      std::this_thread::sleep_for(20ms);  // widen the window; the outcome does not depend on it
      return r;
    });
    first_done.release();
  });
  second_result = (*second)->run_blocking([&](Connection& c) {
    second_starting.release();
    return in_transaction(c, TxMode::immediate, bump);
  });
  first_done.acquire();
  EXPECT_TRUE(first_result) << first_result.error().to_string();
  EXPECT_TRUE(second_result) << second_result.error().to_string();
  (*first)->run_blocking([](Connection& c) { EXPECT_EQ(c.query_one<std::int64_t>("SELECT n FROM t"), 2); });
}

TEST_F(PoolTest, ConcurrentPooledWritersSerialise) {
  Pool pool(options(4));
  constexpr int tasks = 8;
  constexpr int rounds = 10;
  auto errors = run(
      [&]() -> awaitable<int> {
        auto created = co_await pool.write(
            [](Connection& c) { return c.execute("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (0);"); });
        EXPECT_TRUE(created);
        std::atomic<int> failures = 0;
        std::atomic<int> running = tasks;
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer all_done(ex, std::chrono::steady_clock::time_point::max());
        // Spawned coroutines take what they need as parameters: a lambda's
        // captures would die with the temporary closure.
        auto writer = [](Pool pool, std::atomic<int>* failures, std::atomic<int>* running,
                         asio::steady_timer* all_done) -> awaitable<void> {
          for (int r = 0; r < rounds; ++r) {
            auto done = co_await pool.write([](Connection& c) -> Result<std::int64_t> {
              auto n = c.query_one<std::int64_t>("SELECT n FROM t");
              if (!n) return std::unexpected(n.error());
              return c.exec("UPDATE t SET n = ?1", **n + 1);
            });
            if (!done) {
              ADD_FAILURE() << done.error().to_string();
              ++*failures;
            }
          }
          if (--*running == 0) asio::post(all_done->get_executor(), [all_done] { all_done->cancel(); });
        };
        for (int i = 0; i < tasks; ++i) {
          asio::co_spawn(ex, writer(pool, &failures, &running, &all_done), asio::detached);
        }
        boost::system::error_code ec;
        co_await all_done.async_wait(asio::redirect_error(use_awaitable, ec));
        auto total = co_await pool.run([](Connection& c) { return c.query_one<std::int64_t>("SELECT n FROM t"); });
        EXPECT_EQ(total, tasks * rounds);
        co_return failures.load();
      }(),
      4);
  EXPECT_EQ(errors, 0);
}

TEST_F(PoolTest, OpensLazilyAndReusesTheConnection) {
  Pool pool(options(1));
  EXPECT_FALSE(std::filesystem::exists(file_));
  run([&]() -> awaitable<void> {
    Connection* first = nullptr;
    {
      auto guard = co_await pool.acquire();
      EXPECT_TRUE(guard);
      first = &**guard;
    }
    EXPECT_TRUE(std::filesystem::exists(file_));
    auto again = co_await pool.acquire();
    EXPECT_EQ(&**again, first);
  }());
}

TEST_F(PoolTest, WaitersAreServedInOrderAndMayBeCancelled) {
  Pool pool(options(1));
  run([&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto held = co_await pool.acquire();
    EXPECT_TRUE(held);

    std::vector<int> order;
    std::optional<Error> cancelled;
    asio::cancellation_signal cancel;
    auto waiter = [](Pool pool, int i, std::vector<int>* order, std::optional<Error>* cancelled) -> awaitable<void> {
      auto guard = co_await pool.acquire();
      if (!guard) {
        *cancelled = guard.error();
        co_return;
      }
      order->push_back(i);
      co_await yield();  // hold it a moment; the others stay queued
    };
    for (int i = 0; i < 4; ++i) {
      if (i == 1) {
        asio::co_spawn(ex, waiter(pool, i, &order, &cancelled),
                       asio::bind_cancellation_slot(cancel.slot(), asio::detached));
      } else {
        asio::co_spawn(ex, waiter(pool, i, &order, &cancelled), asio::detached);
      }
    }
    co_await yield();  // all four are queued now
    cancel.emit(asio::cancellation_type::terminal);
    held->release();
    for (int i = 0; i < 20 && order.size() < 3; ++i) co_await yield();
    EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));
    CO_ASSERT(cancelled);
    EXPECT_EQ(cancelled->kind, ErrorKind::cancelled);
  }());
}

TEST_F(PoolTest, AbandonedTaskGivesItsConnectionBack) {
  Pool pool(options(1));
  run([&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    asio::cancellation_signal cancel;
    bool holding = false;
    auto holder = [](Pool pool, bool* holding) -> awaitable<void> {
      auto guard = co_await pool.acquire();
      *holding = true;
      co_await sleep(std::chrono::hours(24));  // never ends on its own
    };
    asio::co_spawn(ex, holder(pool, &holding), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    while (!holding) co_await yield();
    cancel.emit(asio::cancellation_type::terminal);
    auto next = co_await (pool.acquire() || sleep(generous));
    CO_ASSERT(next.index() == 0);
    EXPECT_TRUE(std::get<0>(next));
  }());
}

TEST_F(PoolTest, TransactionLeftOpenIsRolledBackOnReturn) {
  Pool pool(options(1));
  run([&]() -> awaitable<void> {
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
  }());
  // The write lock is free for others too.
  auto other = Connection::open({.path = file_, .busy_timeout = 0ms});
  ASSERT_TRUE(other);
  (*other)->run_blocking([](Connection& c) { EXPECT_TRUE(c.exec("INSERT INTO t VALUES (2)")); });
}

TEST_F(PoolTest, FailedOpenReachesEveryWaiter) {
  Pool pool({.open = {.path = dir_.file("missing/pool.db")}, .max_connections = 1});
  auto failures = run([&]() -> awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    int failed = 0;
    auto acquirer = [](Pool pool, int* failed) -> awaitable<void> {
      auto guard = co_await pool.acquire();
      if (!guard && guard.error().code == rc::cantopen) ++*failed;
    };
    for (int i = 0; i < 3; ++i) asio::co_spawn(ex, acquirer(pool, &failed), asio::detached);
    for (auto end = std::chrono::steady_clock::now() + generous;
         failed < 3 && std::chrono::steady_clock::now() < end;) {
      co_await sleep(1ms);
    }
    co_return failed;
  }());
  EXPECT_EQ(failures, 3);
}

TEST_F(PoolTest, CloseWaitsForLentConnectionsAndRefusesLaterAcquires) {
  Pool pool(options(1));
  run([&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto held = co_await pool.acquire();
    CO_ASSERT(held);
    co_await held->run([](Connection& c) { EXPECT_TRUE(c.execute("CREATE TABLE t (v)")); });
    EXPECT_TRUE(std::filesystem::exists(file_ + "-wal"));

    std::optional<Error> waiter_error;
    auto waiter = [](Pool pool, std::optional<Error>* error) -> awaitable<void> {
      auto guard = co_await pool.acquire();
      if (!guard) *error = guard.error();
    };
    asio::co_spawn(ex, waiter(pool, &waiter_error), asio::detached);
    co_await yield();

    std::optional<CloseReport> report;
    auto closer = [](Pool pool, std::optional<CloseReport>* report) -> awaitable<void> {
      *report = co_await pool.close(std::chrono::hours(1));
    };
    asio::co_spawn(ex, closer(pool, &report), asio::detached);
    for (int i = 0; i < 10 && !waiter_error; ++i) co_await yield();
    CO_ASSERT(waiter_error);
    EXPECT_EQ(waiter_error->kind, ErrorKind::closed);
    EXPECT_FALSE(report);

    held->release();
    for (auto deadline = std::chrono::steady_clock::now() + generous;
         !report && std::chrono::steady_clock::now() < deadline;) {
      co_await sleep(1ms);
    }
    CO_ASSERT(report);  // else close did not end when the connection came back
    EXPECT_EQ(report->closed, 1u);
    EXPECT_EQ(report->not_returned, 0u);
    EXPECT_FALSE(std::filesystem::exists(file_ + "-wal")) << "the last connection closed";

    auto later = co_await pool.acquire();
    CO_ASSERT(!later);
    EXPECT_EQ(later.error().kind, ErrorKind::closed);
    auto work = co_await pool.write([](Connection&) {});
    CO_ASSERT(!work);
    EXPECT_EQ(work.error().kind, ErrorKind::closed);
  }());
}

TEST_F(PoolTest, CloseReportsAConnectionKeptPastTheLimit) {
  Pool pool(options(2));
  run([&]() -> awaitable<void> {
    auto busy = co_await pool.acquire();
    CO_ASSERT(busy);
    co_await busy->run([](Connection& c) { EXPECT_TRUE(c.execute("CREATE TABLE t (v)")); });
    {
      auto other = co_await pool.acquire();  // opens a second connection, then idles
      EXPECT_TRUE(other);
    }
    auto report = co_await pool.close(10ms);
    EXPECT_EQ(report.closed, 1u);
    EXPECT_EQ(report.not_returned, 1u);
    EXPECT_FALSE(report.complete());
    EXPECT_TRUE(pool.is_closed());
    EXPECT_FALSE(co_await pool.acquire());

    EXPECT_TRUE(std::filesystem::exists(file_ + "-wal")) << "the busy connection is still open";
    busy->release();  // closes as it comes back
    EXPECT_FALSE(std::filesystem::exists(file_ + "-wal"));
  }());
}

}  // namespace
}  // namespace sorvane::db
