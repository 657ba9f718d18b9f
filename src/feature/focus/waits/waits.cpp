#include "feature/focus/waits/waits.hpp"

namespace sorvane::focus {

namespace asio = boost::asio;

asio::awaitable<async::Clock::Instant> TickInterval::tick() {
  const async::Clock::Instant due = next_;
  co_await clock_.sleep_until(due);
  next_ = async::saturating_add(next_, period_);
  co_return due;
}

asio::awaitable<std::variant<Cancelled, async::Clock::Instant>> wait_tick_or_cancel(async::CancellationToken token,
                                                                                    TickInterval& interval) {
  co_return co_await cancellable(std::move(token), interval.tick());
}

asio::awaitable<std::variant<Cancelled, async::SemaphorePermit>> cancellable_permit(async::CancellationToken token,
                                                                                    async::Semaphore& semaphore) {
  co_return co_await cancellable(std::move(token), semaphore.acquire());
}

asio::awaitable<WakeOutcome> wait_wake_cancel_or_deadline(async::Notify& wake, async::CancellationToken token,
                                                          async::Clock& clock, async::Clock::Instant deadline) {
  auto r = co_await async::select(wake.notified(), async::select(token.cancelled(), clock.sleep_until(deadline)));
  if (r.index() == 0) co_return WakeOutcome::woken;
  co_return std::get<1>(r).index() == 0 ? WakeOutcome::cancelled : WakeOutcome::deadline;
}

FocusSyncState FocusSyncStateChannel::send_replace(FocusSyncState next) {
  std::lock_guard lock(mutex_);
  FocusSyncState previous = watch_.sender.borrow();
  watch_.sender.send(next);
  return previous;
}

}  // namespace sorvane::focus
