#include "kernel/async/blocking.hpp"

#include "kernel/async/detail/blocking_threads.hpp"

#include <boost/system/system_error.hpp>

#include <pthread.h>

#include <algorithm>

namespace sorvane::async {

namespace detail {

namespace {

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The queue's lock is held for a few instructions at a time, by a poster
// and the spinning thread at once more often than not: trying for a moment
// costs far less than sleeping on it and being woken.
class SCOPED_CAPABILITY QueueLock {
 public:
  explicit QueueLock(SyncMutex& m) ACQUIRE(m) NO_THREAD_SAFETY_ANALYSIS : m_(m) {
    for (int i = 0; i < 256; ++i) {
      if (m_.try_lock()) return;
      cpu_relax();
    }
    m_.lock();
  }
  ~QueueLock() RELEASE() { m_.unlock(); }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  SyncMutex& m_;
};

}  // namespace

bool spin_until(const std::atomic<bool>& done, std::chrono::microseconds limit) noexcept {
  if (done.load(std::memory_order_acquire)) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done.load(std::memory_order_acquire)) return true;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void throw_pool_stopped() {
  throw boost::system::system_error(boost::asio::error::operation_aborted, "blocking pool has shut down");
}

// --- BlockingCall ----------------------------------------------------------

void BlockingCall::run(BlockingThread& thread) noexcept {
  auto keep = std::move(self_);
  bool skip = false;
  {
    SyncLock lock(mutex_);
    skip = cancelled_;
    started_ = !skip;
  }
  if (!skip) {
    // A pool shutting down asks interruptible work in progress to stop.
    if (interruptible_ && thread.enter(this)) stop_.request_stop();
    invoke(stop_.get_token());
    if (interruptible_) thread.leave();
  }
  drop_callable();
  // The waiter often hands over its next job right away.
  thread.finishing();
  Waiter<>* waiter = nullptr;
  bool aborted = false;
  {
    SyncLock lock(mutex_);
    done_ = true;
    aborted = cancelled_;
    waiter = std::exchange(waiter_, nullptr);
    finished_.store(true, std::memory_order_release);
  }
  if (waiter) waiter->complete(aborted ? ErrorCode(asio::error::operation_aborted) : ErrorCode());
  // `keep` may be the last reference: a result nobody waits for any more is
  // destroyed here, on the blocking thread.
}

void BlockingCall::discard() noexcept {
  auto keep = std::move(self_);
  drop_callable();
  Waiter<>* waiter = nullptr;
  {
    SyncLock lock(mutex_);
    done_ = true;
    cancelled_ = true;
    waiter = std::exchange(waiter_, nullptr);
    finished_.store(true, std::memory_order_release);
  }
  if (waiter) waiter->complete(asio::error::operation_aborted);
}

void BlockingCall::attach(Waiter<>* node) {
  bool aborted = false;
  {
    SyncLock lock(mutex_);
    if (!done_) {
      waiter_ = node;
      return;
    }
    aborted = cancelled_;
  }
  node->complete(aborted ? ErrorCode(asio::error::operation_aborted) : ErrorCode());
}

void BlockingCall::cancel_wait(Waiter<>* node) {
  {
    SyncLock lock(mutex_);
    if (waiter_ != node) return;  // already on its way back
    cancelled_ = true;
    // Interruptible work under way keeps its waiter until it returns.
    if (interruptible_ && started_) {
      stop_.request_stop();
      return;
    }
    waiter_ = nullptr;
  }
  node->complete(asio::error::operation_aborted);
}

void BlockingCall::shutdown_wait(Waiter<>* node) {
  {
    SyncLock lock(mutex_);
    if (waiter_ != node) return;
    cancelled_ = true;
    waiter_ = nullptr;
  }
  stop_.request_stop();
  node->complete(asio::error::operation_aborted);
}

// --- BlockingThreads --------------------------------------------------------

BlockingThreads::BlockingThreads(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<BlockingThread>(*this));
  SyncLock lock(join_mutex_);
  threads_.reserve(threads);
  for (auto& worker : workers_) threads_.emplace_back([this, w = worker.get()] { thread_main(*w); });
  for (auto& t : threads_) ids_.push_back(t.get_id());
}

BlockingThreads::~BlockingThreads() { shutdown(); }

bool BlockingThreads::running_in_this_thread() const noexcept {
  return std::find(ids_.begin(), ids_.end(), std::this_thread::get_id()) != ids_.end();
}

bool BlockingThreads::post(BlockingJob* job) {
  bool wake = false;
  {
    QueueLock lock(mutex_);
    if (stopping_) return false;
    job->next_ = nullptr;
    (tail_ ? tail_->next_ : head_) = job;
    tail_ = job;
    queued_.fetch_add(1, std::memory_order_release);
    // A spinning thread picks the job up; otherwise a sleeper has to wake.
    wake = sleeping_ > 0 && !spinning_.load(std::memory_order_acquire);
  }
  if (wake) wake_.notify_one();
  return true;
}

BlockingJob* BlockingThreads::pop() {
  BlockingJob* job = head_;
  if (job) {
    head_ = job->next_;
    if (!head_) tail_ = nullptr;
    job->next_ = nullptr;
    queued_.fetch_sub(1, std::memory_order_relaxed);
  }
  return job;
}

bool BlockingThread::enter(BlockingCall* call) {
  {
    SyncLock lock(mutex_);
    current_ = call;
  }
  return threads_.stop_requested_.load(std::memory_order_acquire);
}

void BlockingThread::leave() {
  SyncLock lock(mutex_);
  current_ = nullptr;
}

void BlockingThread::request_stop() {
  SyncLock lock(mutex_);
  if (current_) current_->request_stop();
}

void BlockingThread::finishing() noexcept {
  if (!claimed_spin_ && !threads_.spinning_.exchange(true, std::memory_order_acq_rel)) claimed_spin_ = true;
}

BlockingJob* BlockingThreads::take(BlockingThread& self) {
  // A thread that claimed the spin while finishing its job spins now.
  bool spin = std::exchange(self.claimed_spin_, false);
  {
    QueueLock lock(mutex_);
    if (auto* job = pop()) {
      if (spin) spinning_.store(false, std::memory_order_release);
      // Posts that counted on the spinner need a thread of their own.
      if (head_ && sleeping_ > 0) wake_.notify_one();
      return job;
    }
    if (stopping_) {
      if (spin) spinning_.store(false, std::memory_order_release);
      return nullptr;
    }
  }
  if (spin || !spinning_.exchange(true, std::memory_order_acq_rel)) {
    const auto deadline = std::chrono::steady_clock::now() + kBlockingSpin;
    bool more = true;
    while (more) {
      for (int i = 0; i < 64 && queued_.load(std::memory_order_acquire) == 0; ++i) cpu_relax();
      if (queued_.load(std::memory_order_acquire) != 0) {
        QueueLock lock(mutex_);
        if (auto* job = pop()) {
          spinning_.store(false, std::memory_order_release);
          // Whatever else is queued needs a thread of its own.
          if (head_ && sleeping_ > 0) wake_.notify_one();
          return job;
        }
      }
      more = std::chrono::steady_clock::now() < deadline;
    }
    spinning_.store(false, std::memory_order_release);
  }
  SyncUniqueLock lock(mutex_);
  for (;;) {
    if (auto* job = pop()) {
      if (head_ && sleeping_ > 0) wake_.notify_one();
      return job;
    }
    if (stopping_) return nullptr;
    ++sleeping_;
    wake_.wait(lock);
    --sleeping_;
  }
}

void BlockingThreads::thread_main(BlockingThread& self) {
  pthread_setname_np(pthread_self(), "sorvane-block");
  while (BlockingJob* job = take(self)) job->run(self);
}

void BlockingThreads::shutdown() {
  BlockingJob* dropped = nullptr;
  {
    SyncLock lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      dropped = std::exchange(head_, nullptr);
      tail_ = nullptr;
      queued_.store(0, std::memory_order_relaxed);
    }
  }
  wake_.notify_all();
  stop_requested_.store(true, std::memory_order_release);
  for (auto& worker : workers_) worker->request_stop();
  while (dropped) {
    BlockingJob* next = dropped->next_;
    dropped->discard();
    dropped = next;
  }
  SyncLock lock(join_mutex_);
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    // The last handle can go with a job on one of our own threads.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

}  // namespace detail

// --- BlockingPool -------------------------------------------------------------

namespace {

class FunctionJob final : public detail::BlockingJob {
 public:
  explicit FunctionJob(std::move_only_function<void()>&& fn) : fn_(std::move(fn)) {}
  std::move_only_function<void()> take_back() { return std::move(fn_); }
  void run(detail::BlockingThread&) noexcept override {
    try {
      fn_();
    } catch (...) {
      // Posted work reports through its own means; the thread must survive.
    }
    delete this;
  }
  void discard() noexcept override { delete this; }

 private:
  std::move_only_function<void()> fn_;
};

}  // namespace

bool BlockingPool::post(detail::BlockingJob* job) const { return threads_->post(job); }

bool BlockingPool::post(std::move_only_function<void()>&& fn) const {
  auto* job = new FunctionJob(std::move(fn));
  if (threads_->post(job)) return true;
  fn = job->take_back();
  job->discard();
  return false;
}

bool BlockingPool::running_in_this_thread() const noexcept { return threads_->running_in_this_thread(); }


}  // namespace sorvane::async
