#pragma once
// A fair asynchronous mutex: waiters get the lock in the order they asked for
// it, handed over directly so that no late-comer can barge in.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace sorvane::async {

namespace detail {
struct MutexState;
}

// Holds the lock until destroyed (or unlock()); move-only.
class [[nodiscard]] MutexGuard {
 public:
  MutexGuard() = default;
  MutexGuard(MutexGuard&& other) noexcept = default;
  MutexGuard& operator=(MutexGuard&& other) noexcept;
  ~MutexGuard();

  bool owns_lock() const noexcept { return state_ != nullptr; }
  explicit operator bool() const noexcept { return owns_lock(); }
  void unlock();

 private:
  friend struct detail::MutexState;
  explicit MutexGuard(std::shared_ptr<detail::MutexState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::MutexState> state_;
};

class Mutex {
 public:
  Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits for the lock (FIFO). Cancellable while waiting.
  boost::asio::awaitable<MutexGuard> lock();
  // Takes the lock only if it is free and nobody is queued for it.
  std::optional<MutexGuard> try_lock();

 private:
  std::shared_ptr<detail::MutexState> state_;
};

}  // namespace sorvane::async
