#include "feature/encryption/key_manager/key_manager_slot.hpp"

#include <utility>

namespace sorvane::encryption {

using boost::asio::awaitable;

awaitable<KeyManagerReadGuard> KeyManagerSlot::read() const {
  auto state = state_;
  auto guard = co_await state->lock.read();
  co_return KeyManagerReadGuard(state->value, std::move(guard));
}

awaitable<std::shared_ptr<KeyManager>> KeyManagerSlot::get() const {
  auto state = state_;
  auto guard = co_await state->lock.read();
  co_return state->value;
}

awaitable<void> KeyManagerSlot::publish(std::shared_ptr<KeyManager> key_manager) const {
  auto state = state_;
  {
    auto guard = co_await state->lock.write();
    std::swap(state->value, key_manager);
  }
  // A replaced manager is dropped here, outside the lock.
}

awaitable<std::shared_ptr<KeyManager>> KeyManagerSlot::take() const {
  auto state = state_;
  auto guard = co_await state->lock.write();
  co_return std::exchange(state->value, nullptr);
}

}  // namespace sorvane::encryption
