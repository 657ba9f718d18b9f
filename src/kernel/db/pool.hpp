#pragma once

// The asynchronous side of the database layer: running closures on a
// connection from a task, and the pool of connections to one database file.
//
//   db::Pool pool(runtime.blocking(), {.open = {.path = file}, .max_connections = 4});
//   auto id = co_await pool.write([&](db::Connection& c) -> db::Result<std::int64_t> {
//     SORVANE_TRY(c.exec("INSERT INTO t (name) VALUES (?1)", name));
//     return c.last_insert_rowid();
//   });
//
// Closures run as a job on one of the runtime's blocking threads, and the
// awaiting task resumes on its own strand. Cancelling the task (an abort, or
// losing a select or timeout) interrupts the job (see connection.hpp) and
// waits for the closure to return, then ends the wait with
// operation_aborted; so closures may capture by reference, and a write that
// was interrupted does not commit. Closures may also own what they use.
//
// A pool and the connections it lent may outlive the runtime: see
// kernel/async/runtime.hpp.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "kernel/async/blocking.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/db/transaction.hpp"

namespace sorvane::async {
class Clock;
}

namespace sorvane::db {

namespace asio = boost::asio;

class PooledConnection;

namespace detail {
struct PoolState;
asio::awaitable<Result<PooledConnection>> acquire(std::shared_ptr<PoolState> state);
}  // namespace detail

// Runs `f(conn)` as one job of `conn` on the blocking pool and gives its
// result. An exception thrown by `f` is rethrown in the awaiting task.
template <class F>
auto run(const async::BlockingPool& blocking, Connection& conn, F f)
    -> asio::awaitable<std::invoke_result_t<F&, Connection&>> {
  using R = std::invoke_result_t<F&, Connection&>;
  static_assert(!std::is_reference_v<R>, "return a value, not a reference into the connection");
  return async::run_blocking(blocking, [&conn, f = std::move(f)](std::stop_token stop) mutable -> R {
    auto job = conn.begin_job(std::move(stop));
    return f(conn);
  });
}

// Opens a connection on the blocking pool.
asio::awaitable<Result<std::unique_ptr<Connection>>> open(const async::BlockingPool& blocking, OpenOptions options);

// Destroys `conn` (which closes it) on the blocking pool, or on the calling
// thread once the pool has shut down.
void dispose(const async::BlockingPool& blocking, std::unique_ptr<Connection> conn);

struct PoolOptions {
  OpenOptions open;
  std::size_t max_connections = 4;  // at least 1
  // Times close()'s limit; null: the system clock.
  std::shared_ptr<async::Clock> clock;
};

struct CloseReport {
  std::size_t closed = 0;        // connections closed by the close
  std::size_t not_returned = 0;  // still held when the limit passed
  bool complete() const { return not_returned == 0; }
};

// A connection lent by a pool. Destroying the guard (also when the task
// that holds it is abandoned) gives the connection back; a transaction left
// open on it is rolled back before anyone else gets it.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
      release();
      pool_ = std::move(other.pool_);
      conn_ = std::move(other.conn_);
    }
    return *this;
  }
  ~PooledConnection() { release(); }

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }

  // Runs `f(connection)` as one job, outside any transaction unless `f`
  // opens one.
  template <class F>
  auto run(F f) {
    return db::run(blocking(), *conn_, std::move(f));
  }

  // Gives the connection back now.
  void release();

 private:
  friend struct detail::PoolState;
  friend asio::awaitable<Result<PooledConnection>> detail::acquire(std::shared_ptr<detail::PoolState>);
  PooledConnection(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<Connection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  const async::BlockingPool& blocking() const;

  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<Connection> conn_;  // empty while a slot is reserved for opening
};

// The connections to one database file. Connections are opened on first
// need, up to `max_connections`; when all are lent, acquirers wait in FIFO
// order. Copies of a Pool share the same connections.
class Pool {
 public:
  Pool(async::BlockingPool blocking, PoolOptions options);

  // A connection; fails when the pool is closed (kind `closed`), when the
  // wait is cancelled (kind `cancelled`) or when opening fails.
  asio::awaitable<Result<PooledConnection>> acquire() const { return detail::acquire(state_); }

  // `f(connection)` on a pooled connection inside a deferred transaction
  // (BEGIN) or, for writers, an immediate one (BEGIN IMMEDIATE, which waits
  // for the write lock up to the busy timeout). See `in_transaction` for
  // commit, rollback and the result type.
  template <class F>
  asio::awaitable<TxResultOf<F>> run(F f) const {
    return transact(state_, TxMode::deferred, std::move(f));
  }
  template <class F>
  asio::awaitable<TxResultOf<F>> write(F f) const {
    return transact(state_, TxMode::immediate, std::move(f));
  }

  // Stops lending (later acquires fail, waiters are woken with the closed
  // error), waits up to `limit` for lent connections to come back, and
  // closes every connection it has. Connections given back after the limit
  // are closed as they come back, on the blocking pool.
  asio::awaitable<CloseReport> close(std::chrono::milliseconds limit) const;

  bool is_closed() const;
  const PoolOptions& options() const;

 private:
  // The operations hold the pool's state, not the Pool object, so they stay
  // valid when the handle they came from is gone.
  template <class F>
  static asio::awaitable<TxResultOf<F>> transact(std::shared_ptr<detail::PoolState> state, TxMode mode, F f) {
    using Out = TxResultOf<F>;
    using E = typename Out::error_type;
    auto guard = co_await detail::acquire(std::move(state));
    if (!guard) co_return Out(std::unexpect, E(std::move(guard.error())));
    co_return co_await guard->run([mode, &f](Connection& c) { return in_transaction(c, mode, f); });
  }

  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace sorvane::db
