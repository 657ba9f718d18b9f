#include "kernel/sync/driver.hpp"

#include "kernel/async/select.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/result/discard.hpp"
#include "kernel/sync/round.hpp"

namespace sorvane::sync {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kCauses = 5;

// false when the session was cancelled before `delay` passed.
asio::awaitable<bool> pause(const SyncDriverConfig& config, std::chrono::milliseconds delay) {
  if (config.cancel.is_cancelled()) co_return false;
  auto done = co_await async::select(config.clock->sleep(delay), config.cancel.cancelled());
  co_return done.index() == 0;
}

}  // namespace

asio::awaitable<SyncWake> await_sync_trigger(const SyncDriverConfig& config, async::WatchReceiver<bool>& active,
                                             async::Clock::Instant deadline) {
  SyncSignals& signals = *config.signals;
  async::Clock& clock = *config.clock;
  for (;;) {
    const std::uint64_t first = config.random ? config.random() % kCauses : 0;
    for (std::uint64_t k = 0; k < kCauses; ++k) {
      switch ((first + k) % kCauses) {
        case 0:
          if (config.cancel.is_cancelled()) co_return SyncWake{SyncTrigger::cancelled};
          break;
        case 1:
          if (signals.take_sync_now()) co_return SyncWake{SyncTrigger::sync_now};
          break;
        case 2:
          if (signals.take_changed()) co_return SyncWake{SyncTrigger::changed};
          break;
        case 3:
          if (clock.now() >= deadline) co_return SyncWake{SyncTrigger::timer};
          break;
        default:
          if (active.has_changed()) co_return SyncWake{SyncTrigger::active_changed, active.borrow_and_update()};
          break;
      }
    }
    // Nothing is ready: sleep until something may be. Whatever this race
    // drops is only a hint to look again; the causes stay where they are.
    co_await async::select(signals.poked(), async::select(config.cancel.cancelled(), clock.sleep_until(deadline)));
  }
}

asio::awaitable<LoopStep> run_round_with_backoff(const SyncDriverConfig& config, SyncBackoff& backoff,
                                                 const SyncFeature& feature) {
  auto round = co_await run_sync_round(config, feature);
  if (round) {
    if (round->changed && feature.on_changed) feature.on_changed();
    if (round->changed && feature.on_round_changed) feature.on_round_changed(round->rejected);
    backoff.current = backoff.base;
    co_return LoopStep::go_on;
  }
  const std::string error = round.error().text();
  SLOG_EVENT(logging::Level::warn, kDriverLogTarget, feature.failure_message, feature.failure_event,
             {"error", error});
  const std::chrono::milliseconds delay = next_backoff_delay(backoff, config.jitter);
  co_return co_await pause(config, delay) ? LoopStep::go_on : LoopStep::stop;
}

asio::awaitable<void> run_sync_loop(SyncDriverConfig config, SyncFeature feature) {
  async::WatchReceiver<bool> active = config.signals->subscribe_active();
  SyncBackoff backoff{config.backoff_base, config.backoff_max, config.backoff_base};
  if (co_await run_round_with_backoff(config, backoff, feature) == LoopStep::stop) co_return;
  for (;;) {
    // Each wait starts its own timer: the period counts from the end of
    // the last round or trigger.
    const auto period = active.borrow() ? config.active_interval : config.idle_interval;
    const SyncWake wake = co_await await_sync_trigger(config, active, config.clock->deadline_after(period));
    switch (wake.trigger) {
      case SyncTrigger::cancelled:
        co_return;
      case SyncTrigger::changed:
        // A burst of local writes gives one round, a debounce after the first.
        if (!co_await pause(config, config.change_debounce)) co_return;
        result::discard(config.signals->take_changed(), "the round about to run carries it");
        break;
      case SyncTrigger::active_changed:
        if (!wake.active) continue;
        break;
      case SyncTrigger::sync_now:
      case SyncTrigger::timer:
        break;
    }
    if (co_await run_round_with_backoff(config, backoff, feature) == LoopStep::stop) co_return;
  }
}

}  // namespace sorvane::sync
