#pragma once
// A short blocking lock around one value. Held only for a few statements,
// never across a wait and never together with another one. A holder that
// leaves by an exception marks it broken: the value may be half-changed, so
// every later use ends its task instead of reading it.

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace sorvane::token::detail {

template <class T>
class ShortLock {
 public:
  ShortLock() = default;
  explicit ShortLock(T value) : value_(std::move(value)) {}
  ShortLock(const ShortLock&) = delete;
  ShortLock& operator=(const ShortLock&) = delete;

  // Runs body(value) under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& body) {
    std::lock_guard lock(mutex_);
    if (broken_) throw std::logic_error("token session lock is broken");
    BreakOnThrow mark{broken_};
    return std::forward<F>(body)(value_);
  }

 private:
  struct BreakOnThrow {
    bool& broken;
    int before = std::uncaught_exceptions();
    ~BreakOnThrow() {
      if (std::uncaught_exceptions() > before) broken = true;
    }
  };

  std::mutex mutex_;
  bool broken_ = false;
  T value_;
};

}  // namespace sorvane::token::detail
