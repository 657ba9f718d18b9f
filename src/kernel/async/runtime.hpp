#pragma once
// The shared runtime: one io_context run by a pool of worker threads for
// tasks, and a separate pool for blocking work (SQLite, files, HTTP), so
// that no worker and no shell thread ever blocks on it.
//
// What may outlive the runtime, and what happens to it:
// - Task handles (TaskHandle, JoinHandle). A task lets go of its strand when
//   it ends; a task still pending at shutdown is dropped and counts as
//   aborted. Afterwards a handle reports the outcome, abort() does nothing,
//   and destroying it is safe.
// - The primitives (Mutex, RwLock, Semaphore, Notify, channels, Oneshot,
//   Watch, Slot, CancellationToken, ManualClock) and what they hand out
//   (guards, permits). A wait still parked on one at shutdown is dropped with
//   its task; the primitive stays usable, and a guard released later only
//   touches the primitive.
// - A BlockingPool handle: once the runtime has shut down it refuses work
//   (post() is false, run_blocking() throws operation_aborted).
// - A database pool and its lent connections (kernel/db): a connection given
//   back after shutdown is kept or closed on the returning thread.
// What must not outlive it: executors taken from it (executor(), a task's
// strand, this_coro::executor), which must be neither used nor destroyed
// after the runtime is gone, and the coroutines themselves.
//
// Shutdown and destruction must come from outside the runtime's threads.

#include "kernel/async/blocking.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

namespace sorvane::async {

enum class RuntimeError : std::uint8_t {
  OnOwnThread,  // called from one of the runtime's own threads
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
  // Shuts down first; from one of the runtime's own threads it ends the
  // process, since it can neither join itself nor leave its threads behind.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() const;
  BlockingPool blocking() const;
  std::size_t workers() const;

  // Whether the calling thread is one of the runtime's (a worker or a
  // blocking thread).
  bool on_own_thread() const noexcept;

  // Stops the workers, then the blocking pool (see BlockingThreads), and
  // joins their threads; tasks still pending are dropped. Idempotent.
  // Refused from one of the runtime's own threads.
  std::expected<void, RuntimeError> shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane::async
