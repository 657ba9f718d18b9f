#pragma once
// Racing awaitables: select() runs two and yields the one that finished
// first; timeout() bounds one by a clock.
//
// The loser is cancelled (it ends at its next await point) and awaited before
// the race returns, so nothing of it outlives the call. A value the loser had
// already produced is dropped: do not race an operation whose result must not
// be lost (e.g. a channel receive) unless losing it is acceptable.

#include "kernel/async/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace sorvane::async {

// void results become std::monostate in variants and optionals.
template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

struct TimedOut {};

namespace detail {

// Runs both, `first` started first. Yields the index of the first to end,
// after the other has been cancelled and has ended; rethrows the winner's
// exception. Cancelling the caller cancels both.
boost::asio::awaitable<std::size_t> race(boost::asio::awaitable<void> first, boost::asio::awaitable<void> second);

// A fair coin for the order in which select() starts its branches.
bool coin_flip();

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> a, std::optional<ValueOf<T>>* out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(a);
    out->emplace();
  } else {
    out->emplace(co_await std::move(a));
  }
}

}  // namespace detail

// Yields the result of whichever of `a` and `b` ends first, as the variant
// alternative of that side (index 0 for `a`). Which side starts first is
// random, so neither side is favoured when both are ready. If the winner
// ends with an exception, it is rethrown.
template <class A, class B>
boost::asio::awaitable<std::variant<ValueOf<A>, ValueOf<B>>> select(boost::asio::awaitable<A> a,
                                                                     boost::asio::awaitable<B> b) {
  using Result = std::variant<ValueOf<A>, ValueOf<B>>;
  std::optional<ValueOf<A>> ra;
  std::optional<ValueOf<B>> rb;
  auto wa = detail::store_result(std::move(a), &ra);
  auto wb = detail::store_result(std::move(b), &rb);
  std::size_t winner = 0;
  if (detail::coin_flip()) {
    winner = co_await detail::race(std::move(wa), std::move(wb));
  } else {
    const std::size_t swapped = co_await detail::race(std::move(wb), std::move(wa));
    winner = 1 - swapped;
  }
  if (winner == 0) co_return Result(std::in_place_index<0>, std::move(*ra));
  co_return Result(std::in_place_index<1>, std::move(*rb));
}

// Yields `a`'s result, or TimedOut once `clock` reaches `deadline` first (`a`
// is then cancelled). `a` starts first, so an `a` that is ready at once wins
// even over a deadline already past.
template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> timeout_at(Clock& clock, Clock::Instant deadline,
                                                              boost::asio::awaitable<T> a) {
  std::optional<ValueOf<T>> r;
  auto wa = detail::store_result(std::move(a), &r);
  const std::size_t winner = co_await detail::race(std::move(wa), clock.sleep_until(deadline));
  if (winner == 1) co_return std::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<T, TimedOut>{};
  } else {
    co_return std::move(*r);
  }
}

template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> timeout(Clock& clock, Clock::Duration limit,
                                                           boost::asio::awaitable<T> a) {
  return timeout_at(clock, clock.deadline_after(limit), std::move(a));
}

}  // namespace sorvane::async
