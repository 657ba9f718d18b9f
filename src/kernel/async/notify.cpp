#include "kernel/async/notify.hpp"
#include "kernel/async/thread_annotations.hpp"

#include "kernel/async/detail/waiter.hpp"

#include <mutex>

namespace sorvane::async {

namespace asio = boost::asio;

namespace detail {

struct NotifyState {
  SyncMutex mutex;
  bool permit GUARDED_BY(mutex) = false;
  WaitList<> waiters GUARDED_BY(mutex);

  void cancel_wait(Waiter<>* node) EXCLUDES(mutex) {
    end_cancelled(node, [&] {
      SyncLock lock(mutex);
      return waiters.remove(node);
    });
  }
};

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_one() {
  SyncUniqueLock lock(state_->mutex);
  auto* w = state_->waiters.pop_front();
  if (!w) {
    state_->permit = true;
    return;
  }
  lock.unlock();
  w->complete({});
}

void Notify::notify_waiters() {
  detail::WaitChain<> all;
  {
    SyncLock lock(state_->mutex);
    all = state_->waiters.take_all();
  }
  while (auto* w = all.pop_front()) w->complete({});
}

bool Notify::take_permit() {
  SyncLock lock(state_->mutex);
  return std::exchange(state_->permit, false);
}

namespace {

asio::awaitable<void> wait_notified(std::shared_ptr<detail::NotifyState> st) {
  {
    SyncLock lock(st->mutex);
    if (std::exchange(st->permit, false)) co_return;
  }
  co_await detail::park<>(st.get(), [&](detail::Waiter<>* node) {
    SyncUniqueLock lock(st->mutex);
    if (std::exchange(st->permit, false)) {
      lock.unlock();
      node->complete({});
      return;
    }
    st->waiters.push_back(node);
  });
}

}  // namespace

asio::awaitable<void> Notify::notified() { return wait_notified(state_); }

}  // namespace sorvane::async
