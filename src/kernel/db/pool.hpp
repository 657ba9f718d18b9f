#pragma once

// The asynchronous side of the database layer: running closures on a
// connection's thread from a coroutine, and the pool of connections to one
// database file.
//
//   db::Pool pool({.open = {.path = file}, .max_connections = 4});
//   auto id = co_await pool.write([&](db::Connection& c) -> db::Result<std::int64_t> {
//     auto n = c.exec("INSERT INTO t (name) VALUES (?1)", name);
//     if (!n) return std::unexpected(n.error());
//     return c.last_insert_rowid();
//   });
//
// Every operation completes on the executor of the awaiting coroutine, which
// must keep running until it does.
//
// Closures may capture by reference: the awaiting coroutine's frame outlives
// the call.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "kernel/db/connection.hpp"

namespace sorvane::db {

namespace asio = boost::asio;

class PooledConnection;

namespace detail {
struct PoolState;
asio::awaitable<void> run_job(Connection& conn, std::move_only_function<void(Connection&)> job);
asio::awaitable<Result<PooledConnection>> acquire(std::shared_ptr<PoolState> state);
}  // namespace detail

// Runs `f(conn)` on the connection's thread and gives its result. An
// exception thrown by `f` is rethrown in the awaiting coroutine.
template <class F>
auto run(Connection& conn, F f) -> asio::awaitable<std::invoke_result_t<F&, Connection&>> {
  using R = std::invoke_result_t<F&, Connection&>;
  static_assert(!std::is_reference_v<R>, "return a value, not a reference into the connection");
  if constexpr (std::is_void_v<R>) {
    co_await detail::run_job(conn, [&f](Connection& c) { f(c); });
  } else {
    std::optional<R> out;
    co_await detail::run_job(conn, [&f, &out](Connection& c) { out.emplace(f(c)); });
    co_return std::move(*out);
  }
}

// Opens a connection (its thread, then the file) without blocking the caller.
asio::awaitable<Result<std::unique_ptr<Connection>>> open(OpenOptions options);

struct PoolOptions {
  OpenOptions open;
  std::size_t max_connections = 4;  // at least 1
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

  // Runs `f(connection)` on the connection's thread, outside any
  // transaction unless `f` opens one.
  template <class F>
  auto run(F f) {
    return db::run(*conn_, std::move(f));
  }

  // Gives the connection back now.
  void release();

 private:
  friend struct detail::PoolState;
  friend asio::awaitable<Result<PooledConnection>> detail::acquire(std::shared_ptr<detail::PoolState>);
  PooledConnection(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<Connection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}

  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<Connection> conn_;  // empty while a slot is reserved for opening
};

// The connections to one database file. Connections are opened on first
// need, up to `max_connections`; when all are lent, acquirers wait in FIFO
// order. Copies of a Pool share the same connections.
class Pool {
 public:
  explicit Pool(PoolOptions options);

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
  // are closed as they come back.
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
    co_return co_await db::run(**guard, [mode, &f](Connection& c) { return in_transaction(c, mode, f); });
  }

  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace sorvane::db
