#pragma once
// The shared runtime: one io_context run by a pool of worker threads for
// tasks, and a separate pool for blocking work (SQLite, files, HTTP), so
// that no worker and no shell thread ever blocks on it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace sorvane::async {

// Where blocking work goes; a distinct type so that it is not mistaken for
// the task executor.
class BlockingPool {
 public:
  explicit BlockingPool(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}
  const boost::asio::any_io_executor& executor() const noexcept { return ex_; }

 private:
  boost::asio::any_io_executor ex_;
};

class Runtime {
 public:
  struct Options {
    // 0: one per hardware thread (at least 2).
    std::size_t workers = 0;
    // 0: twice the hardware threads (at least 4).
    std::size_t blocking_threads = 0;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() const;
  BlockingPool blocking() const;
  std::size_t workers() const;

  // Stops both pools and joins their threads; tasks still pending are
  // dropped. Idempotent. Call from outside the runtime's threads.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {
template <class R>
using BlockingSignature = std::conditional_t<std::is_void_v<R>, void(std::exception_ptr),
                                             void(std::exception_ptr, std::optional<R>)>;
}

// Runs `fn()` on the blocking pool and resumes the awaiting task on its own
// executor with the result. An exception from `fn` is rethrown in the task.
// The call cannot be interrupted: an abort takes effect once `fn` returns.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(const BlockingPool& pool, F fn) {
  using R = std::invoke_result_t<F&>;
  auto initiate = [pool_ex = pool.executor()](auto handler, F f) {
    auto home = boost::asio::get_associated_executor(handler);
    boost::asio::post(pool_ex, [f = std::move(f), handler = std::move(handler), home]() mutable {
      std::exception_ptr failure;
      if constexpr (std::is_void_v<R>) {
        try {
          f();
        } catch (...) {
          failure = std::current_exception();
        }
        boost::asio::post(home, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
      } else {
        std::optional<R> result;
        try {
          result.emplace(f());
        } catch (...) {
          failure = std::current_exception();
        }
        boost::asio::post(home, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
          std::move(handler)(failure, std::move(result));
        });
      }
    });
  };
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, detail::BlockingSignature<R>>(
        std::move(initiate), boost::asio::use_awaitable, std::move(fn));
  } else {
    std::optional<R> r = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                              detail::BlockingSignature<R>>(
        std::move(initiate), boost::asio::use_awaitable, std::move(fn));
    co_return std::move(*r);
  }
}

}  // namespace sorvane::async
