#pragma once
// The process state that holds the signed-in account's KeyManager: empty
// until post-login assembly publishes one, emptied by the sign-out
// teardown. Copies address the same slot.
//
//   auto held = co_await slot.read();          // the read lock, kept
//   if (!held) co_return "未登录或 KeyManager 未初始化";
//   co_await (*held)->rotate_dek(...);         // teardown waits for this
//
// publish() and clear() take the write lock, so they wait for every reader
// that still holds the slot.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "kernel/async/rwlock.hpp"

namespace sorvane::encryption {

class KeyManager;

namespace detail {
struct KeyManagerSlotState {
  async::RwLock lock;
  std::shared_ptr<KeyManager> value;
};
}  // namespace detail

// The slot's read lock and what it held when taken.
class [[nodiscard]] KeyManagerReadGuard {
 public:
  explicit operator bool() const noexcept { return value_ != nullptr; }
  const std::shared_ptr<KeyManager>& operator*() const noexcept { return value_; }
  KeyManager* operator->() const noexcept { return value_.get(); }

 private:
  friend class KeyManagerSlot;
  KeyManagerReadGuard(std::shared_ptr<KeyManager> value, async::ReadGuard guard)
      : value_(std::move(value)), guard_(std::move(guard)) {}

  std::shared_ptr<KeyManager> value_;
  async::ReadGuard guard_;
};

class KeyManagerSlot {
 public:
  KeyManagerSlot() : state_(std::make_shared<detail::KeyManagerSlotState>()) {}

  boost::asio::awaitable<KeyManagerReadGuard> read() const;
  // A clone of the value; the lock is released before it returns.
  boost::asio::awaitable<std::shared_ptr<KeyManager>> get() const;
  boost::asio::awaitable<void> publish(std::shared_ptr<KeyManager> key_manager) const;
  // Empties the slot and gives what it held.
  boost::asio::awaitable<std::shared_ptr<KeyManager>> take() const;

 private:
  std::shared_ptr<detail::KeyManagerSlotState> state_;
};

}  // namespace sorvane::encryption
