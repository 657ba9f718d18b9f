#include "kernel/async/mutex.hpp"
#include "kernel/async/thread_annotations.hpp"

#include "kernel/async/detail/waiter.hpp"

#include <mutex>

namespace sorvane::async {

namespace asio = boost::asio;

namespace detail {

struct MutexState {
  SyncMutex mutex;
  bool locked GUARDED_BY(mutex) = false;
  WaitList<MutexGuard> waiters GUARDED_BY(mutex);

  static MutexGuard grant(std::shared_ptr<MutexState> st) { return MutexGuard(std::move(st)); }

  // Passes the lock to the first waiter, or frees it.
  static void release(std::shared_ptr<MutexState> st) {
    SyncUniqueLock lock(st->mutex);
    auto* next = st->waiters.pop_front();
    if (!next) {
      st->locked = false;
      return;
    }
    lock.unlock();
    next->complete({}, MutexGuard(std::move(st)));
  }

  void cancel_wait(Waiter<MutexGuard>* node) EXCLUDES(mutex) {
    end_cancelled(node, [&] {
      SyncLock lock(mutex);
      return waiters.remove(node);
    }, MutexGuard{});
  }
};

}  // namespace detail

MutexGuard& MutexGuard::operator=(MutexGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

MutexGuard::~MutexGuard() { unlock(); }

void MutexGuard::unlock() {
  if (state_) detail::MutexState::release(std::move(state_));
}

Mutex::Mutex() : state_(std::make_shared<detail::MutexState>()) {}

std::optional<MutexGuard> Mutex::try_lock() {
  SyncLock lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return detail::MutexState::grant(state_);
}

namespace {

asio::awaitable<MutexGuard> lock_mutex(std::shared_ptr<detail::MutexState> st) {
  {
    SyncLock lock(st->mutex);
    if (!st->locked) {
      st->locked = true;
      co_return detail::MutexState::grant(st);
    }
  }
  co_return co_await detail::park<MutexGuard>(st.get(), [&](detail::Waiter<MutexGuard>* node) {
    SyncUniqueLock lock(st->mutex);
    if (!st->locked) {
      st->locked = true;
      lock.unlock();
      node->complete({}, detail::MutexState::grant(st));
      return;
    }
    st->waiters.push_back(node);
  });
}

}  // namespace

asio::awaitable<MutexGuard> Mutex::lock() { return lock_mutex(state_); }

}  // namespace sorvane::async
