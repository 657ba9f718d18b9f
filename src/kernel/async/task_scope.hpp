#pragma once
// Groups of tasks that are cancelled together and joined under one deadline.

#include "kernel/async/cancellation.hpp"
#include "kernel/async/thread_annotations.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sorvane::async {

enum class JoinOutcome : std::uint8_t {
  Finished,             // ended normally before the deadline
  Failed,               // ended before the deadline with a failure or an abort
  TimedOut,             // the first task still running at the deadline; aborted, then awaited
  AbortedAfterTimeout,  // came after the one that timed out; aborted, then awaited
  Unstopped,            // aborted, but still running when the abort grace ran out; left behind
};

// Waits for `tasks` one at a time, in order, until `deadline`. The first
// task still running at the deadline and every task after it are aborted
// and awaited, in order, without a further limit. Yields one outcome per
// task. A task that had already ended counts as such even after the
// deadline.
boost::asio::awaitable<std::vector<JoinOutcome>> join_in_order(Clock& clock, std::vector<TaskHandle> tasks,
                                                               Clock::Instant deadline);
// The same with the deadline taken as now + `limit` when the join starts.
boost::asio::awaitable<std::vector<JoinOutcome>> join_in_order(Clock& clock, std::vector<TaskHandle> tasks,
                                                               Clock::Duration limit);

// As join_in_order, but a task that does not reach an await point cannot
// hold the join forever: the tasks aborted at the deadline get
// `abort_grace` in all, counted from the abort, to stop. One still running
// then is Unstopped and left behind (it ends at its next await point).
boost::asio::awaitable<std::vector<JoinOutcome>> join_in_order_bounded(Clock& clock, std::vector<TaskHandle> tasks,
                                                                       Clock::Instant deadline,
                                                                       Clock::Duration abort_grace);

// Owns a group of tasks and a token whose children the tasks get. Cancelling
// the scope cancels that token (cooperative: tasks see it and return);
// joining takes the registered tasks and joins them in registration order.
// Destroying the scope cancels its token but neither aborts nor waits for
// its tasks. Thread-safe.
class TaskScope {
 public:
  TaskScope();
  // The scope's token is a child of `parent`.
  explicit TaskScope(const CancellationToken& parent);
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  const CancellationToken& token() const noexcept { return token_; }

  // Spawns `make(token)` with a child token of the scope's and registers the
  // task. `make` is kept alive until the task ends.
  template <class F>
    requires detail::AwaitableCallable<F, CancellationToken>
  auto spawn(const boost::asio::any_io_executor& ex, std::string name, F make);

  void add(TaskHandle task);
  void cancel() const { token_.cancel(); }
  // Moves the registered tasks out, in registration order.
  std::vector<TaskHandle> take();
  std::size_t size() const;

  // Takes the registered tasks and joins them under one deadline of now +
  // `limit` (see join_in_order). Does not cancel the token itself.
  boost::asio::awaitable<std::vector<JoinOutcome>> join(Clock& clock, Clock::Duration limit);

 private:
  template <class F>
  struct Bound {
    F make;
    CancellationToken token;
    auto operator()() { return make(token); }
  };

  CancellationToken token_;
  mutable SyncMutex mutex_;
  std::vector<TaskHandle> tasks_ GUARDED_BY(mutex_);
};

template <class F>
  requires detail::AwaitableCallable<F, CancellationToken>
auto TaskScope::spawn(const boost::asio::any_io_executor& ex, std::string name, F make) {
  auto handle = async::spawn(ex, std::move(name), Bound<F>{std::move(make), token_.child()});
  add(handle.handle());
  return handle;
}

}  // namespace sorvane::async
