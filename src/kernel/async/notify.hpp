#pragma once
// A wake-up signal between tasks. notify_one() wakes the longest waiting
// task, or, when nobody waits, stores one permit that the next notified()
// (or take_permit()) consumes at once; permits do not add up.
// notify_waiters() wakes every task waiting right now and stores nothing.

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace sorvane::async {

namespace detail {
struct NotifyState;
}

class Notify {
 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  boost::asio::awaitable<void> notified();
  void notify_one();
  void notify_waiters();
  // Consumes a stored permit if there is one; never waits.
  bool take_permit();

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace sorvane::async
