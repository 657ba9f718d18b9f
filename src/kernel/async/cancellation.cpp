#include "kernel/async/cancellation.hpp"
#include "kernel/async/thread_annotations.hpp"

#include "kernel/async/detail/waiter.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace sorvane::async {

namespace asio = boost::asio;

namespace detail {

struct TokenState {
  SyncMutex mutex;
  std::atomic<bool> cancelled{false};
  // Weak so that a long-lived parent does not keep finished children alive;
  // dead entries are swept whenever the list has doubled since the last sweep.
  std::vector<std::weak_ptr<TokenState>> children GUARDED_BY(mutex);
  std::size_t sweep_at GUARDED_BY(mutex) = 16;
  WaitList<> waiters GUARDED_BY(mutex);

  void cancel_wait(Waiter<>* node) EXCLUDES(mutex) {
    end_cancelled(node, [&] {
      SyncLock lock(mutex);
      return waiters.remove(node);
    });
  }
};

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::TokenState>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::TokenState> state) : state_(std::move(state)) {}

CancellationToken CancellationToken::child() const {
  auto child = std::make_shared<detail::TokenState>();
  SyncLock lock(state_->mutex);
  if (state_->cancelled.load(std::memory_order_relaxed)) {
    child->cancelled.store(true, std::memory_order_release);
    return CancellationToken(std::move(child));
  }
  auto& children = state_->children;
  if (children.size() >= state_->sweep_at) {
    std::erase_if(children, [](const std::weak_ptr<detail::TokenState>& w) { return w.expired(); });
    state_->sweep_at = std::max<std::size_t>(16, children.size() * 2);
  }
  children.push_back(child);
  return CancellationToken(std::move(child));
}

void CancellationToken::cancel() const {
  // Iterative so that a deep chain of children cannot exhaust the stack.
  std::vector<std::shared_ptr<detail::TokenState>> pending{state_};
  while (!pending.empty()) {
    auto st = std::move(pending.back());
    pending.pop_back();
    std::vector<std::weak_ptr<detail::TokenState>> children;
    detail::WaitChain<> waiters;
    {
      SyncLock lock(st->mutex);
      if (st->cancelled.load(std::memory_order_relaxed)) continue;
      st->cancelled.store(true, std::memory_order_release);
      children.swap(st->children);
      waiters = st->waiters.take_all();
    }
    while (auto* w = waiters.pop_front()) w->complete({});
    for (auto& weak : children) {
      if (auto c = weak.lock()) pending.push_back(std::move(c));
    }
  }
}

bool CancellationToken::is_cancelled() const noexcept { return state_->cancelled.load(std::memory_order_acquire); }

namespace {

asio::awaitable<void> wait_cancelled(std::shared_ptr<detail::TokenState> st) {
  if (st->cancelled.load(std::memory_order_acquire)) co_return;
  co_await detail::park<>(st.get(), [&](detail::Waiter<>* node) {
    SyncUniqueLock lock(st->mutex);
    if (st->cancelled.load(std::memory_order_relaxed)) {
      lock.unlock();
      node->complete({});
      return;
    }
    st->waiters.push_back(node);
  });
}

}  // namespace

asio::awaitable<void> CancellationToken::cancelled() const { return wait_cancelled(state_); }

}  // namespace sorvane::async
