#pragma once
// A single value from one task to another. The receiver gets nullopt if the
// sender goes away without sending; send() fails (false) once the receiver
// is gone or a value was already sent.

#include "kernel/async/detail/waiter.hpp"
#include "kernel/async/thread_annotations.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvane::async {

namespace detail {

template <class T>
struct OneshotState {
  SyncMutex mutex;
  std::optional<T> value GUARDED_BY(mutex);
  bool sent GUARDED_BY(mutex) = false;
  bool sender_gone GUARDED_BY(mutex) = false;
  bool receiver_gone GUARDED_BY(mutex) = false;
  WaitList<std::optional<T>> waiters GUARDED_BY(mutex);

  void cancel_wait(Waiter<std::optional<T>>* node) EXCLUDES(mutex) {
    end_cancelled(node, [&] {
      SyncLock lock(mutex);
      return waiters.remove(node);
    }, std::optional<T>{});
  }
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  bool send(T value) {
    detail::Waiter<std::optional<T>>* waiter = nullptr;
    {
      SyncLock lock(state_->mutex);
      if (state_->sent || state_->receiver_gone) return false;
      state_->sent = true;
      waiter = state_->waiters.pop_front();
      if (!waiter) {
        state_->value.emplace(std::move(value));
        return true;
      }
    }
    waiter->complete({}, std::optional<T>(std::move(value)));
    return true;
  }

  // The receiver is gone: sending is pointless.
  bool is_closed() const {
    SyncLock lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  template <class>
  friend struct Oneshot;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void drop() {
    auto st = std::move(state_);
    if (!st) return;
    detail::WaitChain<std::optional<T>> waiters;
    {
      SyncLock lock(st->mutex);
      st->sender_gone = true;
      if (st->sent) return;
      waiters = st->waiters.take_all();
    }
    while (auto* w = waiters.pop_front()) w->complete({}, std::nullopt);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { drop(); }

  // The value, or nullopt if the sender went away without sending (or the
  // value was already taken).
  boost::asio::awaitable<std::optional<T>> receive() { return receive_state(state_); }

  // Never waits.
  std::optional<T> try_receive() {
    SyncLock lock(state_->mutex);
    return std::exchange(state_->value, std::nullopt);
  }

 private:
  template <class>
  friend struct Oneshot;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void drop() {
    if (auto st = std::move(state_)) {
      SyncLock lock(st->mutex);
      st->receiver_gone = true;
      st->value.reset();
    }
  }

  static boost::asio::awaitable<std::optional<T>> receive_state(std::shared_ptr<detail::OneshotState<T>> st) {
    {
      SyncLock lock(st->mutex);
      if (st->value) co_return std::exchange(st->value, std::nullopt);
      if (st->sent || st->sender_gone) co_return std::nullopt;
    }
    co_return co_await detail::park<std::optional<T>>(st.get(), [&](detail::Waiter<std::optional<T>>* node) {
      std::optional<T> value;
      {
        SyncLock lock(st->mutex);
        if (!st->value && !st->sent && !st->sender_gone) {
          st->waiters.push_back(node);
          return;
        }
        value = std::exchange(st->value, std::nullopt);
      }
      node->complete({}, std::move(value));
    });
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
struct Oneshot {
  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;

  static Oneshot create() {
    auto st = std::make_shared<detail::OneshotState<T>>();
    return Oneshot{OneshotSender<T>(st), OneshotReceiver<T>(st)};
  }
};

}  // namespace sorvane::async
