#pragma once
// The one way from a task to blocking work and back: run_blocking() hands a
// callable to the runtime's blocking threads and resumes the awaiting task
// on its own strand with the result.
//
// Cancellation (an abort, or losing a select or timeout):
// - Work that takes a std::stop_token is interruptible: a stop is requested
//   and the wait goes on until the work returns, then ends with
//   operation_aborted. Such work may refer into the awaiting coroutine's
//   frame, since the frame outlives it. Work that polls its token (or wires
//   it to the thing it waits on, as the database layer does with
//   sqlite3_interrupt) therefore ends the task promptly.
// - Plain work cannot be interrupted. The wait ends at once with
//   operation_aborted and the work runs on to its end on the blocking
//   thread, where its result (or exception) is then destroyed. Plain work
//   must therefore own what it uses (capture by value); it must not refer
//   into the awaiting frame unless the awaiting task is never cancelled.
// Work that has not started when the wait is cancelled does not run, and
// the wait ends at once.
//
// Shutdown drops the work not started yet, asks interruptible work under
// way to stop and waits for all work under way to return; a BlockingPool
// used after that refuses work.
//
// Handing work over costs a thread hop each way. To keep short work (a
// point select) cheap, an idle blocking thread spins briefly for the next
// job before it sleeps, and the awaiting worker spins briefly for the result
// before it suspends; neither spin lasts longer than `kBlockingSpin`.

#include "kernel/async/detail/waiter.hpp"
#include "kernel/async/thread_annotations.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace sorvane::async {

inline constexpr std::chrono::microseconds kBlockingSpin{40};

namespace detail {

class BlockingThreads;
class BlockingThread;

// A unit of work queued for the blocking threads. Exactly one of run() and
// discard() is called, once; either may end the job's life.
class BlockingJob {
 public:
  // `thread` is the pool thread running the job; see its finishing().
  virtual void run(BlockingThread& thread) noexcept = 0;
  // The pool stopped before the job could run.
  virtual void discard() noexcept = 0;

 protected:
  ~BlockingJob() = default;

 private:
  friend class BlockingThreads;
  BlockingJob* next_ = nullptr;
};

// Spins until `done` reads true or `limit` has passed; true if it did.
bool spin_until(const std::atomic<bool>& done, std::chrono::microseconds limit) noexcept;

}  // namespace detail

// Where blocking work goes; a distinct type so that it is not mistaken for
// the task executor. A copy may outlive its runtime: once the runtime has
// shut down, work handed to it is refused.
class BlockingPool {
 public:
  explicit BlockingPool(std::shared_ptr<detail::BlockingThreads> threads) : threads_(std::move(threads)) {}

  // Queues `job`; false (and `job` untouched) once the pool has shut down.
  bool post(detail::BlockingJob* job) const;
  // Runs `fn` on a blocking thread; false once the pool has shut down, and
  // `fn` is then left with the caller.
  bool post(std::move_only_function<void()>&& fn) const;

  // Whether the calling thread is one of the pool's.
  bool running_in_this_thread() const noexcept;

 private:
  std::shared_ptr<detail::BlockingThreads> threads_;
};

namespace detail {

template <class F>
constexpr bool takes_stop_token = std::is_invocable_v<F&, std::stop_token>;

template <class F, bool = takes_stop_token<F>>
struct BlockingResultOf {
  using type = std::invoke_result_t<F&, std::stop_token>;
};
template <class F>
struct BlockingResultOf<F, false> {
  using type = std::invoke_result_t<F&>;
};

// The state one run_blocking() call shares between the awaiting task and
// the blocking thread; whichever lets go last destroys it (and with it the
// callable and any result nobody took).
class BlockingCall : public BlockingJob {
 public:
  explicit BlockingCall(bool interruptible)
      : interruptible_(interruptible), stop_(interruptible ? std::stop_source() : std::stop_source(std::nostopstate)) {}
  virtual ~BlockingCall() = default;
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  void run(BlockingThread& thread) noexcept final;
  void discard() noexcept final;

  // The pool's reference while the job is queued or running.
  void hold(std::shared_ptr<BlockingCall> self) { self_ = std::move(self); }
  void release_hold() { self_.reset(); }

  // Waiter side. True if the call finished within `limit`.
  bool await_briefly(std::chrono::microseconds limit) const noexcept { return spin_until(finished_, limit); }
  void attach(Waiter<>* node) EXCLUDES(mutex_);
  void cancel_wait(Waiter<>* node) EXCLUDES(mutex_);
  void shutdown_wait(Waiter<>* node) EXCLUDES(mutex_);

  // Asks interruptible work to stop; any thread.
  void request_stop() noexcept { stop_.request_stop(); }

 protected:
  virtual void invoke(std::stop_token stop) noexcept = 0;
  // Destroys the callable (and what it captured) before anyone learns that
  // the call has ended.
  virtual void drop_callable() noexcept = 0;

 private:
  const bool interruptible_;
  std::stop_source stop_;
  std::shared_ptr<BlockingCall> self_;
  std::atomic<bool> finished_{false};

  SyncMutex mutex_;
  Waiter<>* waiter_ GUARDED_BY(mutex_) = nullptr;
  bool started_ GUARDED_BY(mutex_) = false;
  bool done_ GUARDED_BY(mutex_) = false;
  bool cancelled_ GUARDED_BY(mutex_) = false;
};

template <class F>
class BlockingCallOf final : public BlockingCall {
 public:
  using R = typename BlockingResultOf<F>::type;

  explicit BlockingCallOf(F fn) : BlockingCall(takes_stop_token<F>), fn_(std::in_place, std::move(fn)) {}

  // After the call finished and the waiter was not cancelled.
  R take() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<R>) return std::move(*value_);
  }

 private:
  void invoke(std::stop_token stop) noexcept override {
    try {
      if constexpr (std::is_void_v<R>) {
        call(stop);
      } else {
        value_.emplace(call(stop));
      }
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  void drop_callable() noexcept override { fn_.reset(); }

  decltype(auto) call(std::stop_token& stop) {
    if constexpr (takes_stop_token<F>) {
      return (*fn_)(std::move(stop));
    } else {
      return (*fn_)();
    }
  }

  std::optional<F> fn_;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value_{};
  std::exception_ptr error_;
};

[[noreturn]] void throw_pool_stopped();

}  // namespace detail

// Runs `fn()` (or `fn(stop_token)`) on the blocking pool and yields its
// result; an exception from `fn` is rethrown in the task, and a pool that
// has shut down throws operation_aborted. See the top of this file for what
// cancellation does.
template <class F>
boost::asio::awaitable<typename detail::BlockingResultOf<F>::type> run_blocking(const BlockingPool& pool, F fn) {
  auto call = std::make_shared<detail::BlockingCallOf<F>>(std::move(fn));
  call->hold(call);
  if (!pool.post(call.get())) {
    call->release_hold();
    detail::throw_pool_stopped();
  }
  if (!call->await_briefly(kBlockingSpin)) {
    co_await detail::park<>(call.get(), [&](detail::Waiter<>* node) { call->attach(node); });
  }
  co_return call->take();
}

}  // namespace sorvane::async
