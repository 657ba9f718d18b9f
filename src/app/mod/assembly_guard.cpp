#include "app/mod/assembly_guard.hpp"

namespace sorvane::session {

namespace {
// Keeps the lock alive while the caller waits, whatever happens to the handle.
boost::asio::awaitable<async::MutexGuard> lock_shared(std::shared_ptr<async::Mutex> mutex) {
  co_return co_await mutex->lock();
}
}  // namespace

boost::asio::awaitable<async::MutexGuard> AssemblyGuard::lock() const { return lock_shared(mutex_); }

}  // namespace sorvane::session
