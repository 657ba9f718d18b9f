#pragma once
// A fair asynchronous reader-writer lock. Requests are served in arrival
// order: a reader that arrives while a writer waits queues behind it, so a
// stream of readers cannot starve a writer; consecutive readers at the head
// of the queue enter together.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace sorvane::async {

namespace detail {
struct RwState;

// Ownership of a shared or exclusive hold; gives it back when destroyed.
class RwHold {
 public:
  RwHold() = default;
  RwHold(std::shared_ptr<RwState> state, bool exclusive) : state_(std::move(state)), exclusive_(exclusive) {}
  RwHold(RwHold&&) noexcept = default;
  RwHold& operator=(RwHold&& other) noexcept;
  ~RwHold();

  bool held() const noexcept { return state_ != nullptr; }
  bool exclusive() const noexcept { return exclusive_; }
  void release();

 private:
  std::shared_ptr<RwState> state_;
  bool exclusive_ = false;
};
}  // namespace detail

// Shared hold; released when destroyed. Move-only.
class [[nodiscard]] ReadGuard {
 public:
  ReadGuard() = default;
  explicit ReadGuard(detail::RwHold hold) : hold_(std::move(hold)) {}
  bool owns_lock() const noexcept { return hold_.held(); }
  explicit operator bool() const noexcept { return owns_lock(); }
  void unlock() { hold_.release(); }

 private:
  detail::RwHold hold_;
};

// Exclusive hold; released when destroyed. Move-only.
class [[nodiscard]] WriteGuard {
 public:
  WriteGuard() = default;
  explicit WriteGuard(detail::RwHold hold) : hold_(std::move(hold)) {}
  bool owns_lock() const noexcept { return hold_.held(); }
  explicit operator bool() const noexcept { return owns_lock(); }
  void unlock() { hold_.release(); }

 private:
  detail::RwHold hold_;
};

class RwLock {
 public:
  RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  boost::asio::awaitable<ReadGuard> read();
  boost::asio::awaitable<WriteGuard> write();
  // Never wait; fail when the hold would have to queue.
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

 private:
  std::shared_ptr<detail::RwState> state_;
};

}  // namespace sorvane::async
