#pragma once
// Waits that race an operation against the session's cancellation, and the
// shared cells the focus loops tell each other about changes through.
//
// The races are biased: when the cancellation and the operation are both
// ready, the cancellation wins, so a loop that is cancelled during a tick
// never runs another round. Between operations the earlier one listed wins.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "kernel/async/cancellation.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/semaphore.hpp"
#include "kernel/async/watch.hpp"

namespace sorvane::focus {

struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};

namespace detail {

// Runs both; of the branches that ended, the first listed wins.
template <class A, class B>
boost::asio::awaitable<std::variant<async::ValueOf<A>, async::ValueOf<B>>> biased_select(boost::asio::awaitable<A> a,
                                                                                       boost::asio::awaitable<B> b) {
  using Result = std::variant<async::ValueOf<A>, async::ValueOf<B>>;
  std::optional<async::ValueOf<A>> ra;
  std::optional<async::ValueOf<B>> rb;
  co_await async::detail::race(async::detail::store_result(std::move(a), &ra),
                               async::detail::store_result(std::move(b), &rb));
  if (ra) co_return Result(std::in_place_index<0>, std::move(*ra));
  co_return Result(std::in_place_index<1>, std::move(*rb));
}

}  // namespace detail

// The operation's result, or Cancelled when the token is (or becomes)
// cancelled first.
template <class T>
boost::asio::awaitable<std::variant<Cancelled, async::ValueOf<T>>> cancellable(async::CancellationToken token,
                                                                               boost::asio::awaitable<T> op) {
  using Result = std::variant<Cancelled, async::ValueOf<T>>;
  if (token.is_cancelled()) co_return Result(Cancelled{});
  auto r = co_await detail::biased_select(token.cancelled(), std::move(op));
  if (r.index() == 0 || token.is_cancelled()) co_return Result(Cancelled{});
  co_return Result(std::in_place_index<1>, std::move(std::get<1>(r)));
}

// The loop's interval timer: the first tick at once, then one every period
// (missed ticks come in a burst).
class TickInterval {
 public:
  TickInterval(async::Clock& clock, async::Clock::Duration period)
      : clock_(clock), period_(period), next_(clock.now()) {}
  boost::asio::awaitable<async::Clock::Instant> tick();

 private:
  async::Clock& clock_;
  async::Clock::Duration period_;
  async::Clock::Instant next_;
};

boost::asio::awaitable<std::variant<Cancelled, async::Clock::Instant>> wait_tick_or_cancel(
    async::CancellationToken token, TickInterval& interval);

// The sync watermark changed, the token arrived, or the session ended. The
// watermark wait comes from the focus sync (a function, since the caller
// owns the channel); a change wins over a token ready at the same time.
struct WatermarkChanged {
  bool operator==(const WatermarkChanged&) const = default;
};
template <class Token>
boost::asio::awaitable<std::variant<Cancelled, WatermarkChanged, Token>> wait_for_watermark_change_or_cancel(
    async::CancellationToken token, std::function<boost::asio::awaitable<void>()> watermark_change,
    std::function<boost::asio::awaitable<Token>()> access_token) {
  using Result = std::variant<Cancelled, WatermarkChanged, Token>;
  auto r = co_await cancellable(token, detail::biased_select(watermark_change(), access_token()));
  if (r.index() == 0) co_return Result(Cancelled{});
  auto& inner = std::get<1>(r);
  if (inner.index() == 0) co_return Result(WatermarkChanged{});
  co_return Result(std::in_place_index<2>, std::move(std::get<1>(inner)));
}

// A permit of the caller's semaphore, or Cancelled.
boost::asio::awaitable<std::variant<Cancelled, async::SemaphorePermit>> cancellable_permit(
    async::CancellationToken token, async::Semaphore& semaphore);

// The first of a wake-up, the cancellation and the deadline; no side is
// favoured when several are ready.
enum class WakeOutcome : std::uint8_t { woken, cancelled, deadline };
boost::asio::awaitable<WakeOutcome> wait_wake_cancel_or_deadline(async::Notify& wake, async::CancellationToken token,
                                                                 async::Clock& clock, async::Clock::Instant deadline);

// The focus sync's state (phase, reason and step as bytes) in a watch
// channel whose writers share one sender.
struct FocusSyncState {
  std::uint8_t phase = 0;
  std::uint8_t reason = 0;
  std::uint8_t step = 0;
  bool operator==(const FocusSyncState&) const = default;
};
class FocusSyncStateChannel {
 public:
  FocusSyncStateChannel() : watch_(async::Watch<FocusSyncState>::create({})) {}
  async::WatchReceiver<FocusSyncState> subscribe() const { return watch_.sender.subscribe(); }
  // Stores the new state (raising the version and waking every receiver,
  // also when the value is the same) and returns the previous one.
  FocusSyncState send_replace(FocusSyncState next);

 private:
  std::mutex mutex_;
  async::Watch<FocusSyncState> watch_;
};
inline FocusSyncState send_replace_focus_sync_state(FocusSyncStateChannel& channel, FocusSyncState next) {
  return channel.send_replace(next);
}

// The shared cells of a feature sync loop: two empty cells and the shared
// sender of the loop's state channel, whose first receiver is dropped
// (observers subscribe later).
template <class T>
struct SharedCell {
  std::mutex mutex;
  std::optional<T> value;
};
template <class State, class A, class B>
std::tuple<std::shared_ptr<SharedCell<A>>, std::shared_ptr<SharedCell<B>>,
           std::shared_ptr<async::WatchSender<State>>>
new_sync_loop_cells() {
  auto watch = async::Watch<State>::create(State{});
  return {std::make_shared<SharedCell<A>>(), std::make_shared<SharedCell<B>>(),
          std::make_shared<async::WatchSender<State>>(std::move(watch.sender))};
}

}  // namespace sorvane::focus
