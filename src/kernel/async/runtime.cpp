#include "kernel/async/runtime.hpp"

#include "kernel/async/detail/blocking_threads.hpp"
#include "kernel/async/thread_annotations.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace sorvane::async {

namespace asio = boost::asio;

struct Runtime::Impl {
  std::unique_ptr<asio::io_context> context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::shared_ptr<detail::BlockingThreads> blocking;
  std::vector<std::thread> threads;
  // Fixed once the workers have started.
  std::vector<std::thread::id> worker_ids;
  SyncMutex shutdown_mutex;
  bool stopped GUARDED_BY(shutdown_mutex) = false;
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
  impl_->blocking = std::make_shared<detail::BlockingThreads>(blocking);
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
  for (auto& t : impl_->threads) impl_->worker_ids.push_back(t.get_id());
}

Runtime::~Runtime() {
  if (!shutdown()) {
    std::fprintf(stderr, "runtime destroyed from one of its own threads\n");
    std::abort();
  }
  // Blocking work has ended, so nothing refers into a coroutine frame any
  // more; destroying the context drops the tasks it still holds (and the
  // waits parked on our primitives, see detail/waiter.hpp).
  impl_->context.reset();
}

asio::any_io_executor Runtime::executor() const { return impl_->context->get_executor(); }

BlockingPool Runtime::blocking() const { return BlockingPool(impl_->blocking); }

std::size_t Runtime::workers() const { return impl_->threads.size(); }

bool Runtime::on_own_thread() const noexcept {
  const auto& ids = impl_->worker_ids;
  return std::find(ids.begin(), ids.end(), std::this_thread::get_id()) != ids.end() ||
         impl_->blocking->running_in_this_thread();
}

std::expected<void, RuntimeError> Runtime::shutdown() {
  if (on_own_thread()) return std::unexpected(RuntimeError::OnOwnThread);
  SyncLock lock(impl_->shutdown_mutex);
  if (impl_->stopped) return {};
  impl_->stopped = true;
  impl_->work.reset();
  impl_->context->stop();
  for (auto& t : impl_->threads) t.join();
  impl_->blocking->shutdown();
  return {};
}

}  // namespace sorvane::async
