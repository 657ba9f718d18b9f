// Temporaries inside co_await expressions and thread-local reads across a
// resumption on another thread: both have been miscompiled by compilers this
// tree once built with. Run under AddressSanitizer, a double destruction shows
// as a double free and a stale read as a failed expectation.

#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::async {
namespace {

using boost::asio::awaitable;

struct Agg {
  std::string text;
  std::vector<std::string> parts;
  std::shared_ptr<int> counted;
};

awaitable<std::size_t> by_cref(const Agg& a) { co_return a.text.size() + a.parts.size() + (a.counted ? 1 : 0); }
awaitable<std::size_t> by_value(Agg a) { co_return a.text.size() + a.parts.size() + (a.counted ? 1 : 0); }

// Resumes the calling coroutine on a thread of `ex`.
template <class Executor>
awaitable<void> resume_on(const Executor& ex) {
  co_await boost::asio::post(ex, boost::asio::bind_executor(ex, boost::asio::use_awaitable));
}

TEST(CoroutineCodegen, TemporariesInsideCoAwaitAreDestroyedOnce) {
  Runtime rt({.workers = 2, .blocking_threads = 2});
  auto counted = std::make_shared<int>(7);
  const std::string text(40, 'x');
  const auto total = run_test(rt, [&]() -> awaitable<std::size_t> {
    std::size_t sum = 0;
    for (int i = 0; i < 50; ++i) {
      sum += co_await by_cref(Agg{std::string(40, 'x'), {std::string(33, 'y'), "z"}, counted});
      sum += co_await by_value(Agg{std::string(40, 'x'), {std::string(33, 'y')}, counted});
      sum += co_await run_blocking(rt.blocking(), [s = text, c = counted] { return s.size() + (c ? 1u : 0u); });
    }
    co_return sum;
  });
  EXPECT_EQ(total, 50u * ((40 + 2 + 1) + (40 + 1 + 1) + (40 + 1)));
  // A blocking job's closure may still be on its way out on a blocking
  // thread when the task resumes; shutting down waits for it.
  rt.shutdown();
  // Every copy the expressions made has been released exactly once.
  EXPECT_EQ(counted.use_count(), 1);
}

// Out of line, as any helper that reads thread-local state would be.
[[gnu::noinline]] std::thread::id* this_threads_marker() {
  thread_local std::thread::id marker = std::this_thread::get_id();
  return &marker;
}

inline std::thread::id read_marker_inline() {
  thread_local std::thread::id marker;
  marker = std::this_thread::get_id();
  return marker;
}

TEST(CoroutineCodegen, ThreadLocalReadsAfterResumingElsewhereSeeTheNewThread) {
  Runtime rt({.workers = 1, .blocking_threads = 1});
  boost::asio::thread_pool other(1);
  std::atomic<int> mismatches = 0;
  run_test(rt, [&]() -> awaitable<void> {
    for (int i = 0; i < 200; ++i) {
      const auto before_id = read_marker_inline();
      const auto* before = this_threads_marker();
      co_await resume_on(other.get_executor());
      const auto elsewhere = std::this_thread::get_id();
      if (elsewhere == before_id) ++mismatches;
      if (read_marker_inline() != elsewhere) ++mismatches;
      if (*this_threads_marker() != elsewhere || this_threads_marker() == before) ++mismatches;
      co_await resume_on(rt.executor());
      if (read_marker_inline() != before_id || this_threads_marker() != before) ++mismatches;
    }
  });
  other.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace sorvane::async
