#pragma once
// The latest value of something, with change notification. One sender
// stores values; any number of receivers read the latest one and wait for
// the next change. Each receiver remembers which version it has seen.
// When the sender goes away the watch is closed: receivers keep reading the
// last value, and changed() reports false once nothing new can come.

#include "kernel/async/detail/waiter.hpp"
#include "kernel/async/thread_annotations.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace sorvane::async {

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  mutable SyncMutex mutex;
  T value GUARDED_BY(mutex);
  std::uint64_t version GUARDED_BY(mutex) = 0;
  bool closed GUARDED_BY(mutex) = false;
  WaitList<> waiters GUARDED_BY(mutex);

  void cancel_wait(Waiter<>* node) EXCLUDES(mutex) {
    end_cancelled(node, [&] {
      SyncLock lock(mutex);
      return waiters.remove(node);
    });
  }

  void wake_all_locked(WaitChain<>& out) REQUIRES(mutex) { out = waiters.take_all(); }
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;

  // A copy of the latest value.
  T borrow() const {
    SyncLock lock(state_->mutex);
    return state_->value;
  }
  // A copy of the latest value, which counts as seen.
  T borrow_and_update() {
    SyncLock lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  bool has_changed() const {
    SyncLock lock(state_->mutex);
    return state_->version != seen_;
  }

  // Completes with true once a value newer than the last seen one is there
  // (and marks it seen), or with false when the watch is closed and nothing
  // unseen is left. The receiver must outlive the wait.
  boost::asio::awaitable<bool> changed() {
    auto st = state_;
    for (;;) {
      {
        SyncLock lock(st->mutex);
        if (st->version != seen_) {
          seen_ = st->version;
          co_return true;
        }
        if (st->closed) co_return false;
      }
      const std::uint64_t seen = seen_;
      co_await detail::park<>(st.get(), [&](detail::Waiter<>* node) {
        {
          SyncLock lock(st->mutex);
          if (st->version == seen && !st->closed) {
            st->waiters.push_back(node);
            return;
          }
        }
        node->complete({});
      });
    }
  }

 private:
  template <class>
  friend class WatchSender;
  template <class>
  friend struct Watch;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { close(); }

  // Stores a new latest value and wakes every waiting receiver.
  void send(T value) {
    detail::WaitChain<> woken;
    {
      SyncLock lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
      state_->wake_all_locked(woken);
    }
    while (auto* w = woken.pop_front()) w->complete({});
  }

  T borrow() const {
    SyncLock lock(state_->mutex);
    return state_->value;
  }

  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() const {
    SyncLock lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  template <class>
  friend struct Watch;
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void close() {
    auto st = std::move(state_);
    if (!st) return;
    detail::WaitChain<> woken;
    {
      SyncLock lock(st->mutex);
      st->closed = true;
      st->wake_all_locked(woken);
    }
    while (auto* w = woken.pop_front()) w->complete({});
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
struct Watch {
  WatchSender<T> sender;
  WatchReceiver<T> receiver;

  static Watch create(T initial) {
    auto st = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return Watch{WatchSender<T>(st), WatchReceiver<T>(st, 0)};
  }
};

}  // namespace sorvane::async
