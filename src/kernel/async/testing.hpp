#pragma once
// Running coroutines to completion from a plain (test) thread.
//
//   Runtime rt({.workers = 1});
//   int n = run_test(rt, [&]() -> awaitable<int> { co_return co_await f(); });
//
// The callable is kept alive until its coroutine ends, so reference captures
// of test locals are fine. An exception from the coroutine is rethrown in
// the calling thread. GoogleTest's ASSERT_* macros cannot be used inside a
// coroutine (they `return`); use EXPECT_* there, or return values and assert
// outside. A coroutine that never finishes ends the process after a long
// safety limit instead of hanging the test run.

#include "kernel/async/runtime.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace sorvane::async {

namespace detail {

struct TestLatch {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

// Waits until the latch is released; aborts the process after the safety
// limit.
void wait_for_test(TestLatch& latch, std::chrono::seconds limit);

// Ends the process when called on one of the runtime's threads, where
// waiting for a task could only deadlock.
void refuse_own_thread(const Runtime& runtime);

template <class T>
struct TestOutcome {
  std::optional<ValueOf<T>> value;
  std::exception_ptr error;
};

template <class T, class F>
boost::asio::awaitable<void> drive_test(F make, std::shared_ptr<TestOutcome<T>> out, std::shared_ptr<TestLatch> latch) {
  std::optional<F> factory(std::move(make));
  try {
    if constexpr (std::is_void_v<T>) {
      co_await (*factory)();
      out->value.emplace();
    } else {
      out->value.emplace(co_await (*factory)());
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  factory.reset();
  std::lock_guard lock(latch->mutex);
  latch->done = true;
  latch->cv.notify_all();
}

}  // namespace detail

inline constexpr std::chrono::seconds test_safety_limit{120};

template <detail::AwaitableFactory F>
detail::FactoryValue<F> run_test(Runtime& runtime, F make) {
  using T = detail::FactoryValue<F>;
  detail::refuse_own_thread(runtime);
  auto out = std::make_shared<detail::TestOutcome<T>>();
  auto latch = std::make_shared<detail::TestLatch>();
  detail::launch_detached(runtime.executor(), detail::drive_test<T>(std::move(make), out, latch));
  detail::wait_for_test(*latch, test_safety_limit);
  if (out->error) std::rethrow_exception(out->error);
  if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

template <class T>
T run_test(Runtime& runtime, boost::asio::awaitable<T> a) {
  return run_test(runtime, detail::AwaitableFactoryOf<T>{std::move(a)});
}

}  // namespace sorvane::async
