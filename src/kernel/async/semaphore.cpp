#include "kernel/async/semaphore.hpp"
#include "kernel/async/thread_annotations.hpp"

#include "kernel/async/detail/waiter.hpp"

#include <mutex>

namespace sorvane::async {

namespace asio = boost::asio;

namespace detail {

struct SemaphoreState {
  mutable SyncMutex mutex;
  std::size_t permits GUARDED_BY(mutex) = 0;
  WaitList<SemaphorePermit> waiters GUARDED_BY(mutex);

  static SemaphorePermit grant(std::shared_ptr<SemaphoreState> st) { return SemaphorePermit(std::move(st)); }

  // Hands `n` permits to waiters first, in order; the rest become free.
  static void put(std::shared_ptr<SemaphoreState> st, std::size_t n) {
    WaitChain<SemaphorePermit> granted;
    {
      SyncLock lock(st->mutex);
      while (n > 0 && !st->waiters.empty()) {
        granted.push_back(st->waiters.pop_front());
        --n;
      }
      st->permits += n;
    }
    while (auto* w = granted.pop_front()) w->complete({}, grant(st));
  }

  void cancel_wait(Waiter<SemaphorePermit>* node) EXCLUDES(mutex) {
    end_cancelled(node, [&] {
      SyncLock lock(mutex);
      return waiters.remove(node);
    }, SemaphorePermit{});
  }
};

}  // namespace detail

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() {
  if (state_) detail::SemaphoreState::put(std::move(state_), 1);
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>()) {
  state_->permits = permits;
}

std::optional<SemaphorePermit> Semaphore::try_acquire() {
  SyncLock lock(state_->mutex);
  if (state_->permits == 0) return std::nullopt;
  --state_->permits;
  return detail::SemaphoreState::grant(state_);
}

void Semaphore::add_permits(std::size_t n) { detail::SemaphoreState::put(state_, n); }

std::size_t Semaphore::available() const {
  SyncLock lock(state_->mutex);
  return state_->permits;
}

namespace {

asio::awaitable<SemaphorePermit> acquire_permit(std::shared_ptr<detail::SemaphoreState> st) {
  {
    SyncLock lock(st->mutex);
    if (st->permits > 0) {
      --st->permits;
      co_return detail::SemaphoreState::grant(st);
    }
  }
  co_return co_await detail::park<SemaphorePermit>(st.get(), [&](detail::Waiter<SemaphorePermit>* node) {
    SyncUniqueLock lock(st->mutex);
    if (st->permits > 0) {
      --st->permits;
      lock.unlock();
      node->complete({}, detail::SemaphoreState::grant(st));
      return;
    }
    st->waiters.push_back(node);
  });
}

}  // namespace

asio::awaitable<SemaphorePermit> Semaphore::acquire() { return acquire_permit(state_); }

}  // namespace sorvane::async
