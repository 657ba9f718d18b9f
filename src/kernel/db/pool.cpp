#include "kernel/db/pool.hpp"
#include "kernel/result/try.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

#include "kernel/async/clock.hpp"
#include "kernel/async/detail/waiter.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/thread_annotations.hpp"

namespace sorvane::db {

namespace {

using async::SyncLock;
using async::SyncMutex;
using async::detail::WaitChain;
using async::detail::Waiter;
using async::detail::WaitList;

Error closed_error() {
  Error e;
  e.kind = ErrorKind::closed;
  e.code = e.extended_code = rc::misuse;
  e.message = "database pool is closed";
  return e;
}

Error cancelled_error() {
  Error e;
  e.kind = ErrorKind::cancelled;
  e.code = e.extended_code = rc::interrupt;
  e.message = "wait for a database connection was cancelled";
  return e;
}

async::Clock& system_clock() {
  static async::SystemClock clock;
  return clock;
}

}  // namespace

void dispose(const async::BlockingPool& blocking, std::unique_ptr<Connection> conn) {
  if (!conn) return;
  std::move_only_function<void()> close = [c = std::move(conn)]() mutable { c.reset(); };
  // Once the runtime is gone no worker is left to spare, so the caller
  // closes it.
  if (!blocking.post(std::move(close))) close();
}

asio::awaitable<Result<std::unique_ptr<Connection>>> open(const async::BlockingPool& blocking, OpenOptions options) {
  auto conn = Connection::create(std::move(options));
  Result<void> opened;
  try {
    opened = co_await run(blocking, *conn, [](Connection& c) { return c.open_file(); });
  } catch (...) {
    // Cancelled with the file perhaps open: close it off the workers.
    dispose(blocking, std::move(conn));
    throw;
  }
  SORVANE_CO_TRY(std::move(opened));
  co_return std::move(conn);
}

namespace detail {

// What a waiting acquirer is given.
struct Grant {
  enum class Kind { connection, open, closed, cancelled };
  Grant() = default;
  explicit Grant(Kind k, PooledConnection g = {}) : kind(k), guard(std::move(g)) {}

  Kind kind = Kind::closed;
  // A lent connection, or for `open` an empty guard that holds the slot
  // reserved for the connection about to be opened.
  PooledConnection guard;
};

struct PoolState : std::enable_shared_from_this<PoolState> {
  PoolState(async::BlockingPool b, PoolOptions o) : blocking(std::move(b)), options(std::move(o)) {
    options.max_connections = std::max<std::size_t>(options.max_connections, 1);
  }
  ~PoolState() {
    // The last handle may go on a worker: close off it.
    for (auto& conn : idle) dispose(blocking, std::move(conn));
  }

  const async::BlockingPool blocking;
  PoolOptions options;

  SyncMutex mutex;
  std::vector<std::unique_ptr<Connection>> idle GUARDED_BY(mutex);  // most recently used last
  std::size_t lent GUARDED_BY(mutex) = 0;                           // guards out, reserved slots included
  WaitList<Grant> acquirers GUARDED_BY(mutex);
  WaitList<> closers GUARDED_BY(mutex);  // waiting for every lent connection to come back
  bool closed GUARDED_BY(mutex) = false;
  bool close_done GUARDED_BY(mutex) = false;
  std::vector<std::unique_ptr<Connection>> to_close GUARDED_BY(mutex);  // given back while a close waits

  async::Clock& clock() { return options.clock ? *options.clock : system_clock(); }

  // A grant now, or nothing when the caller must wait.
  std::optional<Grant> try_grant() REQUIRES(mutex) {
    if (closed) return Grant(Grant::Kind::closed);
    if (!idle.empty()) {
      auto conn = std::move(idle.back());
      idle.pop_back();
      ++lent;
      return Grant(Grant::Kind::connection, PooledConnection(shared_from_this(), std::move(conn)));
    }
    if (lent < options.max_connections) {
      ++lent;
      return Grant(Grant::Kind::open, PooledConnection(shared_from_this(), nullptr));
    }
    return std::nullopt;
  }

  void give_back(std::unique_ptr<Connection> conn) {
    // Rolling back is work for the blocking pool; it comes first, so the
    // next holder starts clean.
    if (conn && conn->left_in_transaction()) {
      std::move_only_function<void()> reset = [self = shared_from_this(), c = std::move(conn)]() mutable {
        c->run_blocking([](Connection& held) { held.reset_after_use(); });
        self->take_back(std::move(c));
      };
      if (!blocking.post(std::move(reset))) reset();
      return;
    }
    take_back(std::move(conn));
  }

  void take_back(std::unique_ptr<Connection> conn) EXCLUDES(mutex) {
    Waiter<Grant>* next = nullptr;
    Grant grant;
    WaitChain<> all_back;
    std::unique_ptr<Connection> late;
    {
      SyncLock lock(mutex);
      if (closed) {
        --lent;
        if (conn) {
          if (close_done) {
            late = std::move(conn);
          } else {
            to_close.push_back(std::move(conn));
          }
        }
        if (lent == 0) all_back = closers.take_all();
      } else if ((next = acquirers.pop_front())) {
        // The slot passes straight to the first waiter.
        grant = conn ? Grant(Grant::Kind::connection, PooledConnection(shared_from_this(), std::move(conn)))
                     : Grant(Grant::Kind::open, PooledConnection(shared_from_this(), nullptr));
      } else {
        --lent;
        if (conn) idle.push_back(std::move(conn));
      }
    }
    if (next) next->complete({}, std::move(grant));
    while (auto* w = all_back.pop_front()) w->complete({});
    // Came back after the close finished.
    dispose(blocking, std::move(late));
  }

  // A cancelled acquire ends with a value, not an exception.
  void cancel_wait(Waiter<Grant>* node) EXCLUDES(mutex) {
    {
      SyncLock lock(mutex);
      if (!acquirers.remove(node)) return;
    }
    node->complete({}, Grant(Grant::Kind::cancelled));
  }

  void cancel_wait(Waiter<>* node) EXCLUDES(mutex) {
    async::detail::end_cancelled(node, [&] {
      SyncLock lock(mutex);
      return closers.remove(node);
    });
  }
};

asio::awaitable<Result<PooledConnection>> acquire(std::shared_ptr<PoolState> state) {
  using Kind = Grant::Kind;
  std::optional<Grant> grant;
  {
    SyncLock lock(state->mutex);
    grant = state->try_grant();
  }
  if (!grant) {
    grant.emplace(co_await async::detail::park<Grant>(state.get(), [&](Waiter<Grant>* node) {
      Grant now;
      {
        SyncLock lock(state->mutex);
        auto ready = state->try_grant();
        if (!ready) {
          state->acquirers.push_back(node);
          return;
        }
        now = std::move(*ready);
      }
      node->complete({}, std::move(now));
    }));
  }
  switch (grant->kind) {
    case Kind::closed:
      co_return std::unexpected(closed_error());
    case Kind::cancelled:
      co_return std::unexpected(cancelled_error());
    case Kind::connection:
      co_return std::move(grant->guard);
    case Kind::open:
      break;
  }
  // A failed open drops the reservation, which lets the next waiter try.
  grant->guard.conn_ = SORVANE_CO_TRY(co_await db::open(state->blocking, state->options.open));
  bool closed = false;
  {
    SyncLock lock(state->mutex);
    closed = state->closed;
  }
  // Dropping the guard hands the new connection to the close.
  if (closed) co_return std::unexpected(closed_error());
  co_return std::move(grant->guard);
}

asio::awaitable<void> all_back(std::shared_ptr<PoolState> state) {
  co_await async::detail::park<>(state.get(), [&](Waiter<>* node) {
    {
      SyncLock lock(state->mutex);
      if (state->lent > 0) {
        state->closers.push_back(node);
        return;
      }
    }
    node->complete({});
  });
}

asio::awaitable<CloseReport> close(std::shared_ptr<PoolState> state, std::chrono::milliseconds limit) {
  WaitChain<Grant> woken;
  {
    SyncLock lock(state->mutex);
    state->closed = true;
    state->close_done = false;
    woken = state->acquirers.take_all();
  }
  while (auto* w = woken.pop_front()) w->complete({}, Grant(Grant::Kind::closed));

  // Timing out is the normal way to stop waiting.
  co_await async::timeout(state->clock(), limit, all_back(state));

  std::vector<std::unique_ptr<Connection>> closing;
  CloseReport report;
  {
    SyncLock lock(state->mutex);
    state->close_done = true;
    closing = std::move(state->idle);
    state->idle.clear();
    for (auto& conn : state->to_close) closing.push_back(std::move(conn));
    state->to_close.clear();
    report.not_returned = state->lent;
  }
  report.closed = closing.size();
  // The connections go with the work, which finishes even if this wait is
  // cancelled.
  co_await async::run_blocking(state->blocking, [closing = std::move(closing)]() mutable { closing.clear(); });
  co_return report;
}

}  // namespace detail

void PooledConnection::release() {
  if (!pool_) return;
  auto pool = std::move(pool_);
  pool->give_back(std::move(conn_));
}

const async::BlockingPool& PooledConnection::blocking() const { return pool_->blocking; }

Pool::Pool(async::BlockingPool blocking, PoolOptions options)
    : state_(std::make_shared<detail::PoolState>(std::move(blocking), std::move(options))) {}

asio::awaitable<CloseReport> Pool::close(std::chrono::milliseconds limit) const { return detail::close(state_, limit); }

bool Pool::is_closed() const {
  SyncLock lock(state_->mutex);
  return state_->closed;
}

const PoolOptions& Pool::options() const { return state_->options; }

}  // namespace sorvane::db
