#pragma once
// A counting semaphore with fair (FIFO) waiters and a try-acquire that never
// waits.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace sorvane::async {

namespace detail {
struct SemaphoreState;
}

// One permit; returned to the semaphore when destroyed. Move-only.
class [[nodiscard]] SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(SemaphorePermit&&) noexcept = default;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  ~SemaphorePermit();

  explicit operator bool() const noexcept { return state_ != nullptr; }
  void release();

 private:
  friend struct detail::SemaphoreState;
  explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::SemaphoreState> state_;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  boost::asio::awaitable<SemaphorePermit> acquire();
  // Takes a permit only if one is free and nobody is queued for it.
  std::optional<SemaphorePermit> try_acquire();
  void add_permits(std::size_t n);
  std::size_t available() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace sorvane::async
