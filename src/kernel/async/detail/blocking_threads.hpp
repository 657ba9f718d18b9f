#pragma once
// The threads behind a BlockingPool: a FIFO of jobs, taken by whichever
// thread is free. At most one idle thread spins for the next job before it
// sleeps, so a steady stream of short jobs is not slowed by wake-ups, while
// the other idle threads cost nothing.

#include "kernel/async/blocking.hpp"
#include "kernel/async/thread_annotations.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace sorvane::async::detail {

// One pool thread, as its jobs see it.
class BlockingThread {
 public:
  explicit BlockingThread(BlockingThreads& threads) : threads_(threads) {}

  // Around interruptible work, so that a shutdown can ask it to stop.
  // enter() says whether the shutdown has begun already.
  bool enter(BlockingCall* call) EXCLUDES(mutex_);
  void leave() EXCLUDES(mutex_);
  void request_stop() EXCLUDES(mutex_);

  // Called by a job when its work is done but before it wakes its waiter:
  // the thread becomes the spinner if there is none, so that a job handed
  // over at once finds it instead of waking a sleeper.
  void finishing() noexcept;

 private:
  friend class BlockingThreads;
  BlockingThreads& threads_;
  bool claimed_spin_ = false;
  SyncMutex mutex_;
  BlockingCall* current_ GUARDED_BY(mutex_) = nullptr;
};

class BlockingThreads {
 public:
  explicit BlockingThreads(std::size_t threads);
  ~BlockingThreads();
  BlockingThreads(const BlockingThreads&) = delete;
  BlockingThreads& operator=(const BlockingThreads&) = delete;

  bool post(BlockingJob* job) EXCLUDES(mutex_);
  bool running_in_this_thread() const noexcept;

  // Refuses new jobs, drops the queued ones, asks interruptible jobs in
  // progress to stop and joins the threads. Idempotent; not from one of
  // the pool's own threads.
  void shutdown() EXCLUDES(mutex_);

 private:
  friend class BlockingThread;
  void thread_main(BlockingThread& self);
  BlockingJob* take(BlockingThread& self) EXCLUDES(mutex_);
  BlockingJob* pop() REQUIRES(mutex_);

  SyncMutex mutex_;
  std::condition_variable_any wake_;
  BlockingJob* head_ GUARDED_BY(mutex_) = nullptr;
  BlockingJob* tail_ GUARDED_BY(mutex_) = nullptr;
  std::size_t sleeping_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Read without the lock by the spinning thread.
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> spinning_{false};

  std::atomic<bool> stop_requested_{false};
  // Fixed once the threads have started.
  std::vector<std::unique_ptr<BlockingThread>> workers_;
  SyncMutex join_mutex_;
  std::vector<std::thread> threads_ GUARDED_BY(join_mutex_);
  // Fixed once the threads have started.
  std::vector<std::thread::id> ids_;
};

}  // namespace sorvane::async::detail
