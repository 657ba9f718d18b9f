#pragma once
// The sync loop of one local-first feature: a round at start, then a round
// on each trigger (a request to sync now, a local change after its
// debounce, the periodic timer, the feature becoming active), a growing
// pause after a failed round, and the end when the session is cancelled.
// Cancellation is seen only while waiting: a round runs to its end.

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "kernel/async/clock.hpp"
#include "kernel/async/watch.hpp"
#include "kernel/sync/backoff.hpp"
#include "kernel/sync/config.hpp"
#include "kernel/sync/feature.hpp"

namespace sorvane::sync {

inline constexpr std::string_view kDriverLogTarget = "sorvane_client_lib::kernel::sync::driver";

enum class SyncTrigger : std::uint8_t { cancelled, sync_now, changed, timer, active_changed };

struct SyncWake {
  SyncTrigger trigger = SyncTrigger::cancelled;
  bool active = false;  // the new value, for active_changed
};

// Waits for the first of: cancellation, `sync_now`, `changed`, `deadline`,
// a new value of `active`. Causes that are ready together are looked at in
// a rotating order that starts at a random one on every wait, so a steady
// stream of one cannot hide the others; only the cause returned is
// consumed, so no stored wake-up is lost.
boost::asio::awaitable<SyncWake> await_sync_trigger(const SyncDriverConfig& config,
                                                    async::WatchReceiver<bool>& active,
                                                    async::Clock::Instant deadline);

enum class LoopStep : std::uint8_t { go_on, stop };

// One round; after a failure, the failure event and the back-off pause
// (stop when cancelled during it).
boost::asio::awaitable<LoopStep> run_round_with_backoff(const SyncDriverConfig& config, SyncBackoff& backoff,
                                                        const SyncFeature& feature);

// Runs until the config's cancellation token is cancelled.
boost::asio::awaitable<void> run_sync_loop(SyncDriverConfig config, SyncFeature feature);

}  // namespace sorvane::sync
