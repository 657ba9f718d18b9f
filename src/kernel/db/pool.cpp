#include "kernel/db/pool.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <tuple>
#include <vector>

namespace sorvane::db {

namespace {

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

// Keeps the caller's executor busy while work for it is pending elsewhere.
template <class Handler>
auto tracked_executor(const Handler& handler) {
  return asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
}

}  // namespace

namespace detail {

asio::awaitable<void> run_job(Connection& conn, std::move_only_function<void(Connection&)> job) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [&conn, &job](auto handler) {
        auto work = tracked_executor(handler);
        conn.post([&conn, &job, handler = std::move(handler), work = std::move(work)]() mutable {
          std::exception_ptr failure;
          try {
            job(conn);
          } catch (...) {
            failure = std::current_exception();
          }
          auto executor = std::move(work);
          asio::post(executor, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
        });
      },
      asio::use_awaitable);
}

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

struct Waiter {
  std::move_only_function<void(Grant)> complete;  // posts to the acquirer's executor
};

struct PoolState : std::enable_shared_from_this<PoolState> {
  PoolOptions options;

  std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> idle;  // most recently used last
  std::size_t lent = 0;                           // guards out, reserved slots included
  std::deque<std::shared_ptr<Waiter>> waiters;
  bool closed = false;
  bool close_done = false;
  std::vector<std::unique_ptr<Connection>> to_close;  // given back while a close waits
  std::move_only_function<void()> on_all_back;        // set while a close waits

  // Under the lock: a grant now, or nothing when the caller must wait.
  std::optional<Grant> try_grant() {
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
    // Queued ahead of the next holder's work, so it starts clean.
    if (conn) conn->post([c = conn.get()] { c->reset_after_use(); });

    std::shared_ptr<Waiter> next;
    Grant grant;
    std::unique_ptr<Connection> dispose;
    std::move_only_function<void()> notify;
    {
      std::lock_guard lock(mutex);
      if (closed) {
        --lent;
        if (conn) {
          if (close_done) {
            dispose = std::move(conn);
          } else {
            to_close.push_back(std::move(conn));
          }
        }
        if (lent == 0 && on_all_back) notify = std::move(on_all_back);
      } else if (!waiters.empty()) {
        // The slot passes straight to the first waiter.
        next = std::move(waiters.front());
        waiters.pop_front();
        grant = conn ? Grant(Grant::Kind::connection, PooledConnection(shared_from_this(), std::move(conn)))
                     : Grant(Grant::Kind::open, PooledConnection(shared_from_this(), nullptr));
      } else {
        --lent;
        if (conn) idle.push_back(std::move(conn));
      }
    }
    if (next) next->complete(std::move(grant));
    if (notify) notify();
    // `dispose` came back after the close finished; it closes here.
  }
};

// Queues the acquirer unless a grant became possible meanwhile.
struct WaitForGrant {
  std::shared_ptr<PoolState> state;

  template <class Handler>
  void operator()(Handler handler) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<Waiter>();
    waiter->complete = [work = tracked_executor(handler), handler = std::move(handler)](Grant grant) mutable {
      auto executor = std::move(work);
      asio::post(executor, [handler = std::move(handler), grant = std::move(grant)]() mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
        std::move(handler)(std::move(grant));
      });
    };

    std::optional<Grant> now;
    {
      std::lock_guard lock(state->mutex);
      now = state->try_grant();
      if (!now) {
        state->waiters.push_back(waiter);
        if (slot.is_connected()) {
          slot.assign([weak_waiter = std::weak_ptr<Waiter>(waiter),
                       weak_state = std::weak_ptr<PoolState>(state)](asio::cancellation_type) {
            auto st = weak_state.lock();
            auto w = weak_waiter.lock();
            if (!st || !w) return;
            {
              std::lock_guard lock(st->mutex);
              auto it = std::find(st->waiters.begin(), st->waiters.end(), w);
              if (it == st->waiters.end()) return;  // already served
              st->waiters.erase(it);
            }
            w->complete(Grant(Grant::Kind::cancelled));
          });
        }
      }
    }
    if (now) waiter->complete(std::move(*now));
  }
};

}  // namespace detail

asio::awaitable<Result<std::unique_ptr<Connection>>> open(OpenOptions options) {
  auto conn = Connection::create(std::move(options));
  auto opened = co_await run(*conn, [](Connection& c) { return c.open_file(); });
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return std::move(conn);
}

void PooledConnection::release() {
  if (!pool_) return;
  auto pool = std::move(pool_);
  pool->give_back(std::move(conn_));
}

Pool::Pool(PoolOptions options) : state_(std::make_shared<detail::PoolState>()) {
  state_->options = std::move(options);
  state_->options.max_connections = std::max<std::size_t>(state_->options.max_connections, 1);
}

namespace detail {

asio::awaitable<Result<PooledConnection>> acquire(std::shared_ptr<PoolState> state) {
  using Kind = Grant::Kind;
  std::optional<Grant> grant;
  {
    std::lock_guard lock(state->mutex);
    grant = state->try_grant();
  }
  if (!grant) {
    Grant waited = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Grant)>(
        WaitForGrant{state}, asio::use_awaitable);
    grant.emplace(std::move(waited));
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
  auto opened = co_await db::open(state->options.open);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  grant->guard.conn_ = std::move(*opened);
  bool closed = false;
  {
    std::lock_guard lock(state->mutex);
    closed = state->closed;
  }
  if (closed) {
    co_await grant->guard.run([](Connection& c) { c.close(); });
    co_return std::unexpected(closed_error());
  }
  co_return std::move(grant->guard);
}

asio::awaitable<CloseReport> close(std::shared_ptr<PoolState> state, std::chrono::milliseconds limit) {
  std::deque<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(state->mutex);
    state->closed = true;
    state->close_done = false;
    woken.swap(state->waiters);
  }
  for (auto& waiter : woken) waiter->complete(Grant(Grant::Kind::closed));

  // One timer serves both ends of the wait: it expires at the limit, and
  // the last connection to come back cancels it.
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, limit);
  auto token = asio::as_tuple(asio::use_awaitable);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&state, &timer, &executor](auto handler) {
        std::lock_guard lock(state->mutex);
        if (state->lent == 0) {
          asio::post(executor,
                     [handler = std::move(handler)]() mutable { std::move(handler)(boost::system::error_code()); });
          return;
        }
        state->on_all_back = [timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); };
        timer->async_wait(std::move(handler));
      },
      token);

  std::vector<std::unique_ptr<Connection>> closing;
  CloseReport report;
  {
    std::lock_guard lock(state->mutex);
    state->on_all_back = nullptr;
    state->close_done = true;
    closing = std::move(state->idle);
    state->idle.clear();
    for (auto& conn : state->to_close) closing.push_back(std::move(conn));
    state->to_close.clear();
    report.not_returned = state->lent;
  }
  for (auto& conn : closing) {
    co_await db::run(*conn, [](Connection& c) { c.close(); });
    conn.reset();
    ++report.closed;
  }
  co_return report;
}

}  // namespace detail

asio::awaitable<CloseReport> Pool::close(std::chrono::milliseconds limit) const { return detail::close(state_, limit); }

bool Pool::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

const PoolOptions& Pool::options() const { return state_->options; }

}  // namespace sorvane::db
