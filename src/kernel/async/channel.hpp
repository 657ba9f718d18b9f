#pragma once
// A bounded multi-producer, single-consumer channel.
//
// send() waits while the buffer is full; waiting senders are served in
// order. receive() yields nullopt once the channel is closed (by the
// receiver, or because every sender is gone) and the buffer is drained.
// Closing keeps what is buffered receivable and fails every later send,
// handing the value back in the error.

#include "kernel/async/detail/waiter.hpp"
#include "kernel/async/thread_annotations.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace sorvane::async {

enum class SendFailure : std::uint8_t { Full, Closed };

template <class T>
struct SendError {
  SendFailure reason;
  T value;  // the value that was not sent
};

namespace detail {

template <class T>
struct ChannelState {
  SyncMutex mutex;
  std::deque<T> buffer GUARDED_BY(mutex);
  std::size_t capacity = 1;
  std::size_t senders GUARDED_BY(mutex) = 1;
  bool closed GUARDED_BY(mutex) = false;
  WaitList<std::optional<T>> receivers GUARDED_BY(mutex);
  // context: the std::optional<T> holding the parked sender's value.
  WaitList<bool> blocked_senders GUARDED_BY(mutex);

  void cancel_wait(Waiter<std::optional<T>>* node) EXCLUDES(mutex) {
    end_cancelled(node, [&] {
      SyncLock lock(mutex);
      return receivers.remove(node);
    }, std::optional<T>{});
  }
  void cancel_wait(Waiter<bool>* node) EXCLUDES(mutex) {
    end_cancelled(node, [&] {
      SyncLock lock(mutex);
      return blocked_senders.remove(node);
    }, false);
  }

  // Under the lock: hands `value` to a waiting receiver or buffers it.
  // Returns the receiver to complete after unlocking, or nullptr. Caller has
  // checked that it may send (not closed, room or a receiver waiting).
  Waiter<std::optional<T>>* deliver_locked(std::optional<T>& value) REQUIRES(mutex) {
    if (auto* r = receivers.pop_front()) return r;
    buffer.push_back(std::move(*value));
    value.reset();
    return nullptr;
  }

  bool can_send_now() const REQUIRES(mutex) { return !receivers.empty() || (buffer.size() < capacity && blocked_senders.empty()); }

  // Under the lock: takes the front value and refills the buffer from the
  // first blocked sender, returned for completion after unlocking.
  std::optional<T> pop_locked(Waiter<bool>*& refilled) REQUIRES(mutex) {
    refilled = nullptr;
    if (buffer.empty()) return std::nullopt;
    std::optional<T> out(std::move(buffer.front()));
    buffer.pop_front();
    if (auto* s = blocked_senders.pop_front()) {
      auto* pending = static_cast<std::optional<T>*>(s->context);
      buffer.push_back(std::move(**pending));
      pending->reset();
      refilled = s;
    }
    return out;
  }

  void close() {
    WaitChain<bool> senders_out;
    WaitChain<std::optional<T>> receivers_out;
    {
      SyncLock lock(mutex);
      if (closed) return;
      closed = true;
      senders_out = blocked_senders.take_all();
      // Receivers only wait on an empty buffer, so nothing more will come.
      receivers_out = receivers.take_all();
    }
    while (auto* s = senders_out.pop_front()) s->complete({}, false);
    while (auto* r = receivers_out.pop_front()) r->complete({}, std::nullopt);
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      SyncLock lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Waits for room; fails with Closed once the receiver has closed.
  boost::asio::awaitable<std::expected<void, SendError<T>>> send(T value) { return send_state(state_, std::move(value)); }

  // Never waits; Full when the buffer is full (or senders are already queued).
  std::expected<void, SendError<T>> try_send(T value) {
    std::optional<T> pending(std::move(value));
    detail::Waiter<std::optional<T>>* receiver = nullptr;
    {
      SyncLock lock(state_->mutex);
      if (state_->closed) return std::unexpected(SendError<T>{SendFailure::Closed, std::move(*pending)});
      if (!state_->can_send_now()) return std::unexpected(SendError<T>{SendFailure::Full, std::move(*pending)});
      receiver = state_->deliver_locked(pending);
    }
    if (receiver) receiver->complete({}, std::move(pending));
    return {};
  }

  bool is_closed() const {
    SyncLock lock(state_->mutex);
    return state_->closed;
  }

 private:
  template <class>
  friend struct Channel;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void reset() {
    auto st = std::move(state_);
    if (!st) return;
    detail::WaitChain<std::optional<T>> receivers;
    {
      SyncLock lock(st->mutex);
      if (--st->senders != 0) return;
      receivers = st->receivers.take_all();
    }
    while (auto* r = receivers.pop_front()) r->complete({}, std::nullopt);
  }

  static boost::asio::awaitable<std::expected<void, SendError<T>>> send_state(
      std::shared_ptr<detail::ChannelState<T>> st, T value) {
    std::optional<T> pending(std::move(value));
    bool sent = false;
    {
      SyncUniqueLock lock(st->mutex);
      if (st->closed) co_return std::unexpected(SendError<T>{SendFailure::Closed, std::move(*pending)});
      if (st->can_send_now()) {
        auto* receiver = st->deliver_locked(pending);
        lock.unlock();
        if (receiver) receiver->complete({}, std::move(pending));
        sent = true;
      }
    }
    if (!sent) {
      sent = co_await detail::park<bool>(st.get(), [&](detail::Waiter<bool>* node) {
        node->context = &pending;
        SyncUniqueLock lock(st->mutex);
        if (st->closed) {
          lock.unlock();
          node->complete({}, false);
          return;
        }
        if (st->can_send_now()) {
          auto* receiver = st->deliver_locked(pending);
          lock.unlock();
          if (receiver) receiver->complete({}, std::move(pending));
          node->complete({}, true);
          return;
        }
        st->blocked_senders.push_back(node);
      });
    }
    if (!sent) co_return std::unexpected(SendError<T>{SendFailure::Closed, std::move(*pending)});
    co_return std::expected<void, SendError<T>>{};
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value, or nullopt once closed (or all senders gone) and drained.
  boost::asio::awaitable<std::optional<T>> receive() { return receive_state(state_); }

  // Never waits: nullopt when nothing is buffered.
  std::optional<T> try_receive() {
    detail::Waiter<bool>* refilled = nullptr;
    std::optional<T> out;
    {
      SyncLock lock(state_->mutex);
      out = state_->pop_locked(refilled);
    }
    if (refilled) refilled->complete({}, true);
    return out;
  }

  // Stops further sends; what is buffered can still be received.
  void close() {
    if (state_) state_->close();
  }

  // How many values wait in the buffer now.
  std::size_t buffered() const {
    SyncLock lock(state_->mutex);
    return state_->buffer.size();
  }

  // Closed, or every sender gone: nothing new can arrive.
  bool is_closed() const {
    SyncLock lock(state_->mutex);
    return state_->closed || state_->senders == 0;
  }

 private:
  template <class>
  friend struct Channel;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  static boost::asio::awaitable<std::optional<T>> receive_state(std::shared_ptr<detail::ChannelState<T>> st) {
    detail::Waiter<bool>* refilled = nullptr;
    std::optional<T> out;
    bool ended = false;
    {
      SyncLock lock(st->mutex);
      out = st->pop_locked(refilled);
      ended = !out && (st->closed || st->senders == 0);
    }
    if (refilled) refilled->complete({}, true);
    if (out || ended) co_return out;
    co_return co_await detail::park<std::optional<T>>(st.get(), [&](detail::Waiter<std::optional<T>>* node) {
      detail::Waiter<bool>* refilled_late = nullptr;
      std::optional<T> value;
      {
        SyncLock lock(st->mutex);
        value = st->pop_locked(refilled_late);
        if (!value && !st->closed && st->senders != 0) {
          st->receivers.push_back(node);
          return;
        }
      }
      if (refilled_late) refilled_late->complete({}, true);
      node->complete({}, std::move(value));
    });
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;

  static Channel create(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("channel capacity must be at least 1");
    auto st = std::make_shared<detail::ChannelState<T>>();
    st->capacity = capacity;
    return Channel{Sender<T>(st), Receiver<T>(st)};
  }
};

}  // namespace sorvane::async
