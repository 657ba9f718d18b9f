#pragma once
// The asynchronous lock that post-login assembly, the logout teardown and the
// token source's identity changes take, so that they never interleave. A
// process state; copies share one lock.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "kernel/async/mutex.hpp"

namespace sorvane::session {

class AssemblyGuard {
 public:
  AssemblyGuard() : mutex_(std::make_shared<async::Mutex>()) {}

  // Waits (first come, first served) and holds the lock until the returned
  // guard is dropped.
  boost::asio::awaitable<async::MutexGuard> lock() const;
  std::optional<async::MutexGuard> try_lock() const { return mutex_->try_lock(); }

 private:
  std::shared_ptr<async::Mutex> mutex_;
};

}  // namespace sorvane::session
