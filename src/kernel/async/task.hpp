#pragma once
// Tasks: spawn a coroutine on the runtime and get a handle to await, abort or
// detach it.
//
// Every task runs on a strand of its own, so it never runs on two threads at
// once and an abort (which must be delivered on the task's executor) can be
// sent from any thread. An abort takes effect at the task's next await
// point: a parked wait ends with operation_aborted, and any later co_await
// throws it, so code after that point does not run. A task that finishes
// before the abort reaches it keeps its result; once aborted, a task that
// ends with any exception counts as aborted.
//
// An exception that escapes a task never reaches the runtime: it becomes the
// task's failure (TaskError::Kind::Failed with the exception's message) and
// is reported once through the failure hook.
//
// Dropping a JoinHandle or TaskHandle detaches the task: it keeps running.
// A handle may outlive the runtime (see runtime.hpp): a task lets go of its
// strand when it ends, and one dropped by a shutdown counts as aborted.

#include "kernel/async/clock.hpp"
#include "kernel/result/try.hpp"
#include "kernel/async/detail/waiter.hpp"
#include "kernel/async/thread_annotations.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sorvane::async {

struct TaskError {
  enum class Kind : std::uint8_t { Aborted, Failed };
  Kind kind = Kind::Failed;
  std::string message;

  bool aborted() const noexcept { return kind == Kind::Aborted; }
  bool failed() const noexcept { return kind == Kind::Failed; }
};

// How a task ended, without its value.
using TaskResult = std::expected<void, TaskError>;

// Called once for every task that ends with an exception (not for aborts),
// on the task's thread. Must be thread-safe.
using TaskFailureHook = std::function<void(std::string_view task, std::string_view message)>;

// Replaces the failure hook and returns the previous one. An empty hook
// restores the default, which writes one line to stderr.
TaskFailureHook set_task_failure_hook(TaskFailureHook hook);

namespace detail {

class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  explicit TaskCore(std::string name);
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;
  virtual ~TaskCore();

  const std::string& name() const noexcept { return name_; }
  bool is_finished() const EXCLUDES(mutex_);
  // The outcome once finished.
  std::optional<TaskResult> result() const EXCLUDES(mutex_);
  void abort() EXCLUDES(mutex_);
  bool abort_requested() const noexcept { return abort_requested_.load(std::memory_order_acquire); }

  // Called from the task itself.
  void finish_ok() EXCLUDES(mutex_);
  void finish_exception(std::exception_ptr e) EXCLUDES(mutex_);
  // The task's coroutine was destroyed before it ended (a shutdown).
  void finish_dropped() EXCLUDES(mutex_);
  // Once the coroutine is gone: the signal still holds the coroutine's
  // cancellation handler, and with it the strand.
  void release_signal() { signal_.slot().clear(); }

  void cancel_wait(Waiter<>* node) EXCLUDES(mutex_);

  static boost::asio::awaitable<TaskResult> wait(std::shared_ptr<TaskCore> self);

 protected:
  mutable SyncMutex mutex_;

 private:
  friend void launch(std::shared_ptr<TaskCore> core, const boost::asio::any_io_executor& ex,
                     boost::asio::awaitable<void> body);
  void finish(std::optional<TaskError> error) EXCLUDES(mutex_);
  void emit_abort();

  const std::string name_;
  std::atomic<bool> abort_requested_{false};
  bool finished_ GUARDED_BY(mutex_) = false;
  std::optional<TaskError> error_ GUARDED_BY(mutex_);
  WaitList<> waiters_ GUARDED_BY(mutex_);
  // Empty once the task has ended, so that nothing of the runtime is kept.
  boost::asio::any_io_executor strand_ GUARDED_BY(mutex_);
  // Touched only on the task's strand (checked in debug builds).
  boost::asio::cancellation_signal signal_;
};

template <class T>
class TaskState final : public TaskCore {
 public:
  using TaskCore::TaskCore;

  void set_value(T value) EXCLUDES(mutex_) {
    SyncLock lock(mutex_);
    value_.emplace(std::move(value));
  }
  std::optional<T> take_value() EXCLUDES(mutex_) {
    SyncLock lock(mutex_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::optional<T> value_ GUARDED_BY(mutex_);
};

template <>
class TaskState<void> final : public TaskCore {
 public:
  using TaskCore::TaskCore;
};

// Starts `body` on a new strand of `ex`, wired to the core's abort signal.
void launch(std::shared_ptr<TaskCore> core, const boost::asio::any_io_executor& ex,
            boost::asio::awaitable<void> body);

// Starts a bare coroutine on a new strand, for harnesses that await
// completion by other means.
void launch_detached(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> body);

[[noreturn]] void throw_aborted();

template <class A>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<boost::asio::awaitable<T, E>> : std::true_type {};

template <class F, class... Args>
concept AwaitableCallable = std::invocable<F&, Args...> && IsAwaitable<std::invoke_result_t<F&, Args...>>::value;

template <class F>
concept AwaitableFactory = AwaitableCallable<F>;

template <class F>
using FactoryValue = typename std::invoke_result_t<F&>::value_type;

// Turns a ready-made awaitable into a factory.
template <class T>
struct AwaitableFactoryOf {
  boost::asio::awaitable<T> a;
  boost::asio::awaitable<T> operator()() { return std::move(a); }
};

template <class T, class F>
boost::asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> st, F make) {
  std::optional<F> factory(std::move(make));
  std::exception_ptr failure;
  try {
    if (st->abort_requested()) throw_aborted();
    if constexpr (std::is_void_v<T>) {
      co_await (*factory)();
    } else {
      st->set_value(co_await (*factory)());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever the task captured is released before anyone sees it finished.
  factory.reset();
  if (failure) {
    st->finish_exception(std::move(failure));
  } else {
    st->finish_ok();
  }
}

}  // namespace detail

// A type-erased handle: await the end of a task or abort it. Copies address
// the same task.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskCore> core) : core_(std::move(core)) {}

  bool valid() const noexcept { return core_ != nullptr; }
  const std::string& name() const { return core_->name(); }
  bool is_finished() const { return core_->is_finished(); }

  // Asks the task to stop at its next await point; any thread.
  void abort() const { core_->abort(); }

  // Completes when the task has ended. Can be awaited any number of times.
  boost::asio::awaitable<TaskResult> wait() const { return detail::TaskCore::wait(core_); }

  // As wait(), but gives up at `deadline` (nullopt). A task that has already
  // ended reports its result even when the deadline has passed.
  boost::asio::awaitable<std::optional<TaskResult>> wait_until(Clock& clock, Clock::Instant deadline) const;

 private:
  std::shared_ptr<detail::TaskCore> core_;
};

template <class T>
class [[nodiscard]] JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const noexcept { return state_ != nullptr; }
  const std::string& name() const { return state_->name(); }
  bool is_finished() const { return state_->is_finished(); }
  void abort() const { state_->abort(); }
  // Lets the task run on without a handle.
  void detach() noexcept { state_.reset(); }

  TaskHandle handle() const { return TaskHandle(state_); }
  operator TaskHandle() const { return handle(); }  // NOLINT: a join handle is a task handle

  // Waits for the task and yields its value or how it failed. The value is
  // moved out: join a task once.
  boost::asio::awaitable<std::expected<T, TaskError>> join() { return join_state(state_); }
  boost::asio::awaitable<TaskResult> wait() const { return detail::TaskCore::wait(state_); }

 private:
  static boost::asio::awaitable<std::expected<T, TaskError>> join_state(std::shared_ptr<detail::TaskState<T>> st) {
    SORVANE_CO_TRY(co_await detail::TaskCore::wait(st));
    if constexpr (std::is_void_v<T>) {
      co_return std::expected<T, TaskError>{};
    } else {
      std::optional<T> value = st->take_value();
      if (!value) co_return std::unexpected(TaskError{TaskError::Kind::Failed, "task result already taken"});
      co_return std::move(*value);
    }
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

// Spawns `make()` (a callable returning an awaitable, kept alive until the
// task ends: lambda captures are safe) as a task named `name`.
template <detail::AwaitableFactory F>
JoinHandle<detail::FactoryValue<F>> spawn(const boost::asio::any_io_executor& ex, std::string name, F make) {
  using T = detail::FactoryValue<F>;
  auto state = std::make_shared<detail::TaskState<T>>(std::move(name));
  detail::launch(state, ex, detail::run_task<T>(state, std::move(make)));
  return JoinHandle<T>(std::move(state));
}

// Spawns a ready-made awaitable. Beware of coroutine lambdas invoked in
// place: their captures die with the temporary lambda; pass the lambda
// itself instead.
template <class T>
JoinHandle<T> spawn(const boost::asio::any_io_executor& ex, std::string name, boost::asio::awaitable<T> task) {
  return spawn(ex, std::move(name), detail::AwaitableFactoryOf<T>{std::move(task)});
}

}  // namespace sorvane::async
