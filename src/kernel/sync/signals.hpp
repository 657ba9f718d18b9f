#pragma once
// The wake-up signals of one sync loop, shared by the loop and the feature's
// commands. A command signals and returns at once; the loop sees the signal
// at its next wait, however long the round it is running takes.
//
// `sync_now` and `changed` each keep one stored wake-up (several before a
// wait count as one); `active` is a watched flag whose every publication
// counts as a change, also of the same value.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>

#include "kernel/async/notify.hpp"
#include "kernel/async/watch.hpp"

namespace sorvane::sync {

class SyncSignals {
 public:
  SyncSignals();
  SyncSignals(const SyncSignals&) = delete;
  SyncSignals& operator=(const SyncSignals&) = delete;

  // The feature's side.
  void request_sync();
  void notify_changed();
  void set_active(bool active);
  bool is_active() const;

  // The loop's side. Each take consumes the stored wake-up if there is one
  // and never waits.
  bool take_sync_now();
  bool take_changed();
  // A receiver that has seen the current value of `active`.
  async::WatchReceiver<bool> subscribe_active() const;
  // Completes once something was signalled since the last completion. Only a
  // hint to look again: a wake-up lost to a race takes no signal with it.
  boost::asio::awaitable<void> poked();

 private:
  std::atomic<bool> sync_now_{false};
  std::atomic<bool> changed_{false};
  async::WatchSender<bool> active_;
  async::Notify poke_;
};

// Fresh signals: not active, nothing stored.
std::shared_ptr<SyncSignals> new_sync_signals();

}  // namespace sorvane::sync
