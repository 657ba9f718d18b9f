// Costs of the task runtime's basic moves, measured from inside a task.

#include "kernel/async/channel.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using sorvane::async::Channel;
using sorvane::async::Mutex;
using sorvane::async::Runtime;
using sorvane::async::run_test;
using sorvane::async::spawn;

Runtime& runtime() {
  static Runtime rt(Runtime::Options{.workers = 2, .blocking_threads = 2});
  return rt;
}

// Spawn a trivial task and await its result.
void BM_SpawnAndJoin(benchmark::State& state) {
  auto& rt = runtime();
  run_test(rt, [&]() -> awaitable<void> {
    for (auto _ : state) {
      auto h = spawn(rt.executor(), "bench", []() -> awaitable<int> { co_return 1; });
      auto r = co_await h.join();
      benchmark::DoNotOptimize(r);
    }
  });
}
BENCHMARK(BM_SpawnAndJoin)->UseRealTime();

// Lock and unlock with nobody else around.
void BM_MutexUncontended(benchmark::State& state) {
  auto& rt = runtime();
  Mutex m;
  run_test(rt, [&]() -> awaitable<void> {
    for (auto _ : state) {
      auto g = co_await m.lock();
      benchmark::DoNotOptimize(g);
    }
  });
}
BENCHMARK(BM_MutexUncontended)->UseRealTime();

// Two tasks passing the lock back and forth: every acquisition waits.
void BM_MutexHandOff(benchmark::State& state) {
  auto& rt = runtime();
  Mutex m;
  run_test(rt, [&]() -> awaitable<void> {
    bool stop = false;
    auto other = spawn(rt.executor(), "contender", [&]() -> awaitable<void> {
      for (;;) {
        auto g = co_await m.lock();
        if (stop) co_return;
      }
    });
    for (auto _ : state) {
      auto g = co_await m.lock();
      benchmark::DoNotOptimize(g);
    }
    {
      auto g = co_await m.lock();
      stop = true;
    }
    co_await other.wait();
  });
}
BENCHMARK(BM_MutexHandOff)->UseRealTime();

// A value to another task and an answer back, over two channels.
void BM_ChannelRoundTrip(benchmark::State& state) {
  auto& rt = runtime();
  run_test(rt, [&]() -> awaitable<void> {
    auto ping = Channel<int>::create(1);
    auto pong = Channel<int>::create(1);
    auto echo = spawn(rt.executor(), "echo",
                      [rx = std::move(ping.receiver), tx = std::move(pong.sender)]() mutable -> awaitable<void> {
                        while (auto v = co_await rx.receive()) co_await tx.send(*v);
                      });
    int i = 0;
    for (auto _ : state) {
      co_await ping.sender.send(i++);
      auto v = co_await pong.receiver.receive();
      benchmark::DoNotOptimize(v);
    }
    { auto done = std::move(ping.sender); }
    co_await echo.wait();
  });
}
BENCHMARK(BM_ChannelRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
