#pragma once
// A shared, possibly empty value behind a fair reader-writer lock. Copies of
// a Slot address the same value. Readers hold the read lock only while they
// copy the value out, or for as long as they keep a read guard; writers
// (publish, take, clear, write) hold the write lock.

#include "kernel/async/rwlock.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace sorvane::async {

namespace detail {
template <class T>
struct SlotState {
  RwLock lock;
  std::optional<T> value;
};
}  // namespace detail

// Exclusive access to a slot's value until destroyed.
template <class T>
class [[nodiscard]] SlotWriteGuard {
 public:
  std::optional<T>& operator*() const noexcept { return state_->value; }
  std::optional<T>* operator->() const noexcept { return &state_->value; }

 private:
  template <class>
  friend class Slot;
  SlotWriteGuard(std::shared_ptr<detail::SlotState<T>> state, WriteGuard guard)
      : state_(std::move(state)), guard_(std::move(guard)) {}

  std::shared_ptr<detail::SlotState<T>> state_;
  WriteGuard guard_;
};

// Shared access to a slot's value until destroyed or released: writers wait.
template <class T>
class [[nodiscard]] SlotReadGuard {
 public:
  const std::optional<T>& operator*() const noexcept { return state_->value; }
  const std::optional<T>* operator->() const noexcept { return &state_->value; }
  void release() {
    guard_.unlock();
    state_.reset();
  }

 private:
  template <class>
  friend class Slot;
  SlotReadGuard(std::shared_ptr<detail::SlotState<T>> state, ReadGuard guard)
      : state_(std::move(state)), guard_(std::move(guard)) {}

  std::shared_ptr<detail::SlotState<T>> state_;
  ReadGuard guard_;
};

template <class T>
class Slot {
 public:
  Slot() : state_(std::make_shared<detail::SlotState<T>>()) {}

  // A copy of the value, or nullopt when the slot is empty.
  boost::asio::awaitable<std::optional<T>> get() const { return get_state(state_); }
  boost::asio::awaitable<void> publish(T value) const { return publish_state(state_, std::move(value)); }
  // Empties the slot and yields what it held.
  boost::asio::awaitable<std::optional<T>> take() const { return take_state(state_); }
  boost::asio::awaitable<void> clear() const { return clear_state(state_); }
  // Holds the write lock for a longer change (check-then-publish).
  boost::asio::awaitable<SlotWriteGuard<T>> write() const { return write_state(state_); }
  // Holds the read lock while the value is used in place.
  boost::asio::awaitable<SlotReadGuard<T>> read() const { return read_state(state_); }

 private:
  using State = detail::SlotState<T>;

  static boost::asio::awaitable<std::optional<T>> get_state(std::shared_ptr<State> st) {
    auto guard = co_await st->lock.read();
    co_return st->value;
  }
  static boost::asio::awaitable<void> publish_state(std::shared_ptr<State> st, T value) {
    std::optional<T> old(std::move(value));
    {
      auto guard = co_await st->lock.write();
      std::swap(old, st->value);
    }
    // The replaced value is destroyed here, outside the lock.
  }
  static boost::asio::awaitable<std::optional<T>> take_state(std::shared_ptr<State> st) {
    auto guard = co_await st->lock.write();
    co_return std::exchange(st->value, std::nullopt);
  }
  static boost::asio::awaitable<void> clear_state(std::shared_ptr<State> st) {
    std::optional<T> old;
    {
      auto guard = co_await st->lock.write();
      old = std::exchange(st->value, std::nullopt);
    }
    // The old value is destroyed here, outside the lock.
  }
  static boost::asio::awaitable<SlotReadGuard<T>> read_state(std::shared_ptr<State> st) {
    auto guard = co_await st->lock.read();
    co_return SlotReadGuard<T>(st, std::move(guard));
  }
  static boost::asio::awaitable<SlotWriteGuard<T>> write_state(std::shared_ptr<State> st) {
    auto guard = co_await st->lock.write();
    co_return SlotWriteGuard<T>(st, std::move(guard));
  }

  std::shared_ptr<State> state_;
};

}  // namespace sorvane::async
