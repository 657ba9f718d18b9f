#include "kernel/async/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sorvane::async {

namespace asio = boost::asio;

struct Runtime::Impl {
  std::unique_ptr<asio::io_context> context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<asio::thread_pool> blocking;
  std::vector<std::thread> threads;
  std::mutex shutdown_mutex;
  bool stopped = false;
};

namespace {

std::size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  const std::size_t workers = options.workers != 0 ? options.workers : std::max<std::size_t>(2, hardware_threads());
  const std::size_t blocking =
      options.blocking_threads != 0 ? options.blocking_threads : std::max<std::size_t>(4, 2 * hardware_threads());
  impl_->context = std::make_unique<asio::io_context>(static_cast<int>(workers));
  impl_->work.emplace(impl_->context->get_executor());
  impl_->blocking = std::make_unique<asio::thread_pool>(blocking);
  impl_->threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    impl_->threads.emplace_back([ctx = impl_->context.get()] {
      // Tasks catch their own exceptions; this only keeps a worker alive if
      // a bare handler throws.
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "runtime worker: handler threw: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "runtime worker: handler threw\n");
        }
      }
    });
  }
}

Runtime::~Runtime() {
  shutdown();
  // The pool goes first: dropping its queued jobs posts their handlers back
  // to the (stopped) context, whose destruction then drops them.
  impl_->blocking.reset();
  impl_->context.reset();
}

asio::any_io_executor Runtime::executor() const { return impl_->context->get_executor(); }

BlockingPool Runtime::blocking() const { return BlockingPool(impl_->blocking->get_executor()); }

std::size_t Runtime::workers() const { return impl_->threads.size(); }

void Runtime::shutdown() {
  std::lock_guard lock(impl_->shutdown_mutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->work.reset();
  impl_->context->stop();
  for (auto& t : impl_->threads) t.join();
  impl_->blocking->stop();
  impl_->blocking->join();
}

}  // namespace sorvane::async
