// Unary calls per second against the service double, with their latency
// percentiles, and the same request made with bare libcurl for comparison.
//
// Each benchmark thread is one caller that blocks on its call; with 16
// threads, 16 calls are in flight at once over the transport's one client.
// The bare requests use one easy handle (and so one kept-alive connection)
// per thread. The double itself (one Node process) bounds the throughput.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/transport/unary_call.hpp"
#include "sorvane/v1/auth_service.pb.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace {

using namespace sorvane;
using Clock = std::chrono::steady_clock;

test::FakeService* g_service = nullptr;

async::Runtime& runtime() {
  static async::Runtime rt(async::Runtime::Options{.workers = 4, .blocking_threads = 2});
  return rt;
}

std::shared_ptr<transport::HttpAuthTransport> shared_transport() {
  static auto t = transport::new_http_auth_transport_unobserved(g_service->base_url(), std::chrono::seconds(5),
                                                                std::chrono::seconds(10));
  return t;
}

// Per-thread latencies, reported as the p50 and p99 of each caller averaged
// over the callers.
void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(static_cast<std::int64_t>(micros.size()));
}

void BM_UnaryCall(benchmark::State& state) {
  auto transport = shared_transport();
  const v1::RefreshRequest request{"bench-refresh-token"};
  std::vector<double> micros;
  micros.reserve(1 << 16);
  bool failed = false;
  // The loop stays on the benchmark thread (its start and stop are barriers
  // across threads); each call is a task on the shared runtime.
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = async::run_test(runtime(), [&]() {
      return transport::unary_call<v1::AuthService::Refresh>(transport, request, "bench-access-token");
    });
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!reply) failed = true;
    benchmark::DoNotOptimize(reply);
  }
  if (failed) state.SkipWithError("a call failed");
  report(state, micros);
}
BENCHMARK(BM_UnaryCall)->Threads(1)->Threads(16)->UseRealTime();

// One caller that is itself a task, as the program's callers are: no thread
// hand-off on the caller's side, so what remains over a bare request is the
// transport's own cost (the client thread and the wake-up of the task).
void BM_UnaryCallFromTask(benchmark::State& state) {
  auto transport = shared_transport();
  const v1::RefreshRequest request{"bench-refresh-token"};
  std::vector<double> micros;
  micros.reserve(1 << 16);
  bool failed = false;
  async::run_test(runtime(), [&]() -> boost::asio::awaitable<void> {
    for (auto _ : state) {
      const auto start = Clock::now();
      auto reply = co_await transport::unary_call<v1::AuthService::Refresh>(transport, request, "bench-access-token");
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!reply) failed = true;
      benchmark::DoNotOptimize(reply);
    }
  });
  if (failed) state.SkipWithError("a call failed");
  report(state, micros);
}
BENCHMARK(BM_UnaryCallFromTask)->UseRealTime();

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_BareCurl(benchmark::State& state) {
  const std::string url = g_service->base_url() + "/sorvane.v1.AuthService/Refresh";
  const auto body_bytes = proto::encode(v1::RefreshRequest{"bench-refresh-token"}).value();
  const std::string body(body_bytes.begin(), body_bytes.end());
  CURL* curl = curl_easy_init();
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  std::vector<double> micros;
  micros.reserve(1 << 16);
  bool failed = false;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The same headers as a transport call, request id included.
    curl_slist* headers = nullptr;
    for (const char* h : {"X-Sorvane-Client-Family: sorvane_v2", "X-Sorvane-Client-Channel: stable",
                          "X-Sorvane-Client-Platform: windows", "X-Sorvane-Client-Version: 2.0.18",
                          "content-type: application/proto", "Expect:"}) {
      headers = curl_slist_append(headers, h);
    }
    headers = curl_slist_append(headers, ("X-Request-Id: " + ids::uuid_text(ids::new_uuid_v7())).c_str());
    headers = curl_slist_append(headers, "authorization: Bearer bench-access-token");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    reply.clear();
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK) failed = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) failed = true;
    curl_slist_free_all(headers);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  curl_easy_cleanup(curl);
  if (failed) state.SkipWithError("a request failed");
  report(state, micros);
}
BENCHMARK(BM_BareCurl)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto service = test::FakeService::start();
  if (!service) {
    std::fprintf(stderr, "service double did not start: %s\n", service.error().c_str());
    return 1;
  }
  g_service = &*service;
  if (auto s = service->script("sorvane.v1.AuthService/Refresh",
                               R"({"message":{"accessToken":"bench-a","refreshToken":"bench-r"}})");
      !s) {
    std::fprintf(stderr, "scripting failed: %s\n", s.error().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_service = nullptr;
  return 0;
}
