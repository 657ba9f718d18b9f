#include "kernel/sync/signals.hpp"

namespace sorvane::sync {

SyncSignals::SyncSignals() : active_(std::move(async::Watch<bool>::create(false).sender)) {}

void SyncSignals::request_sync() {
  sync_now_.store(true, std::memory_order_release);
  poke_.notify_one();
}

void SyncSignals::notify_changed() {
  changed_.store(true, std::memory_order_release);
  poke_.notify_one();
}

void SyncSignals::set_active(bool active) {
  active_.send(active);
  poke_.notify_one();
}

bool SyncSignals::is_active() const { return active_.borrow(); }

bool SyncSignals::take_sync_now() { return sync_now_.exchange(false, std::memory_order_acq_rel); }

bool SyncSignals::take_changed() { return changed_.exchange(false, std::memory_order_acq_rel); }

async::WatchReceiver<bool> SyncSignals::subscribe_active() const { return active_.subscribe(); }

boost::asio::awaitable<void> SyncSignals::poked() { return poke_.notified(); }

std::shared_ptr<SyncSignals> new_sync_signals() { return std::make_shared<SyncSignals>(); }

}  // namespace sorvane::sync
