#include "kernel/async/select.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdint>
#include <exception>
#include <random>

namespace sorvane::async::detail {

namespace asio = boost::asio;

asio::awaitable<std::size_t> race(asio::awaitable<void> first, asio::awaitable<void> second) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, e0, e1] = co_await asio::experimental::make_parallel_group(
                             asio::co_spawn(ex, std::move(first), asio::deferred),
                             asio::co_spawn(ex, std::move(second), asio::deferred))
                             .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  const std::size_t winner = order[0];
  const std::exception_ptr& failure = winner == 0 ? e0 : e1;
  if (failure) std::rethrow_exception(failure);
  co_return winner;
}

bool coin_flip() {
  // SplitMix64 over a per-thread counter: cheap, and fairness is all it serves.
  thread_local std::uint64_t state = std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32);
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return (z >> 63) != 0;
}

}  // namespace sorvane::async::detail
