#include "kernel/async/notify.hpp"

#include "kernel/async/detail/waiter.hpp"

#include <mutex>

namespace sorvane::async {

namespace asio = boost::asio;

namespace detail {

struct NotifyState {
  std::mutex mutex;
  bool permit = false;
  WaitList<> waiters;

  void cancel_wait(Waiter<>* node) { cancel_in(mutex, waiters, node); }
};

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_one() {
  std::unique_lock lock(state_->mutex);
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
    std::lock_guard lock(state_->mutex);
    all = state_->waiters.take_all();
  }
  while (auto* w = all.pop_front()) w->complete({});
}

bool Notify::take_permit() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->permit, false);
}

namespace {

asio::awaitable<void> wait_notified(std::shared_ptr<detail::NotifyState> st) {
  {
    std::lock_guard lock(st->mutex);
    if (std::exchange(st->permit, false)) co_return;
  }
  co_await detail::park<>(st.get(), [&](detail::Waiter<>* node) {
    std::unique_lock lock(st->mutex);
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
