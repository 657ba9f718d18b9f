#include "kernel/async/select.hpp"

#include "kernel/async/fast_random.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdint>
#include <exception>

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

bool coin_flip() { return (fast_random() >> 63) != 0; }

}  // namespace sorvane::async::detail
