// Round trip of a trivial command through the JSON-lines bridge: a line is
// parsed, routed, run as a task on the runtime and answered on the output
// pipe. Reports invocations per second and the p50/p99 latency of one round
// trip.

#include "kernel/async/runtime.hpp"
#include "lib/bridge/json_lines.hpp"
#include "platform/shell/async_answer.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace sorvane;

struct Harness {
  async::Runtime runtime;
  int out[2];
  bridge::JsonLinesBridge* bridge = nullptr;
  platform::Shell* shell = nullptr;

  Harness() {
    if (::pipe(out) != 0) std::abort();
    bridge = new bridge::JsonLinesBridge(out[1]);
    shell = new platform::Shell(*bridge, runtime.executor());
    shell->set_router([this](platform::Invocation&& inv) {
      if (inv.command != "ping") return false;
      platform::spawn_answer(shell->executor(), inv.command, inv.reply,
                             []() -> boost::asio::awaitable<platform::Answer> { co_return platform::Answer{true, "null", {}}; });
      return true;
    });
    bridge->attach(*shell);
  }
  ~Harness() {
    delete shell;
    delete bridge;
    runtime.shutdown();
    ::close(out[0]);
    ::close(out[1]);
  }

  // Reads one answer line.
  void read_line() {
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
    }
  }
};

void BM_BridgeRoundTrip(benchmark::State& state) {
  Harness h;
  const std::string line = R"({"id":1,"window":"main","cmd":"ping","args":{}})";
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    h.bridge->handle_line(line);
    h.read_line();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BridgeRoundTrip)->UseRealTime();

// Many invocations in flight: the throughput of the bridge and runtime when
// the page does not wait for each answer.
void BM_BridgePipelined(benchmark::State& state) {
  Harness h;
  const std::string line = R"({"id":1,"window":"main","cmd":"ping","args":{}})";
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) h.bridge->handle_line(line);
    for (int i = 0; i < batch; ++i) h.read_line();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_BridgePipelined)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
