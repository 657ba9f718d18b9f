// One unary call through the transport against bare libcurl, each over a
// kept-alive connection to the same server on loopback: the service double,
// and a minimal responder of this benchmark's own, which answers at once and
// so shows what the transport itself adds.
//
// The comparison runs the contenders in alternating blocks of calls in one
// process, so that load from elsewhere falls on all alike, and prints each
// ratio as our median latency over bare libcurl's (lower is better):
//   task:   the call awaited by a task on the runtime, as the program calls;
//   thread: the call made from a thread outside the runtime, which adds the
//           hop onto the runtime and back;
//   curl:   curl_easy_perform on one reused easy handle, the same headers.
// Google Benchmark runs after it (against the double) give the latency spread
// and the throughput with 16 callers at once.
//
// Without the double (node and its packages) it stops with an error.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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

std::shared_ptr<transport::HttpAuthTransport> make_transport(const std::string& base_url) {
  return transport::new_http_auth_transport_unobserved(base_url, std::chrono::seconds(5), std::chrono::seconds(10));
}

std::shared_ptr<transport::HttpAuthTransport> shared_transport() {
  static auto t = make_transport(g_service->base_url());
  return t;
}

const v1::RefreshRequest& request() {
  static const v1::RefreshRequest r{"bench-refresh-token"};
  return r;
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Answers every request on every connection at once with one fixed reply,
// a thread per connection; loopback only.
class FixedResponder {
 public:
  explicit FixedResponder(std::string_view body) {
    reply_ = "HTTP/1.1 200 OK\r\nContent-Type: application/proto\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + std::string(body);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FixedResponder() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int fd : connections_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }

  FixedResponder(const FixedResponder&) = delete;
  FixedResponder& operator=(const FixedResponder&) = delete;

  bool listening() const { return port_ != 0; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Each request is a head and a body of its Content-Length.
  void serve(int fd) const {
    std::string in;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      for (;;) {
        const std::size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) break;
        std::size_t body = 0;
        constexpr std::string_view key = "\r\ncontent-length:";
        for (std::size_t at = in.find("\r\n"); at < end; at = in.find("\r\n", at + 2)) {
          if (::strncasecmp(in.data() + at, key.data(), key.size()) != 0) continue;
          const char* first = in.data() + at + key.size();
          while (*first == ' ') ++first;
          std::from_chars(first, in.data() + end, body);
          break;
        }
        if (in.size() < end + 4 + body) break;
        in.erase(0, end + 4 + body);
        if (::write(fd, reply_.data(), reply_.size()) != static_cast<ssize_t>(reply_.size())) return;
      }
    }
  }

  std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

// The same request as a transport call, on one reused easy handle.
class BareCurl {
 public:
  explicit BareCurl(const std::string& base_url) : curl_(curl_easy_init()) {
    url_ = base_url + "/sorvane.v1.AuthService/Refresh";
    const auto bytes = proto::encode(request()).value();
    body_.assign(bytes.begin(), bytes.end());
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &BareCurl::collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply_);
  }
  ~BareCurl() { curl_easy_cleanup(curl_); }
  BareCurl(const BareCurl&) = delete;
  BareCurl& operator=(const BareCurl&) = delete;

  bool call() {
    // The same headers as a transport call, request id included.
    curl_slist* headers = nullptr;
    for (const char* h : {"X-Sorvane-Client-Family: sorvane_v2", "X-Sorvane-Client-Channel: stable",
                          "X-Sorvane-Client-Platform: windows", "X-Sorvane-Client-Version: 2.0.18",
                          "content-type: application/proto", "Expect:"}) {
      headers = curl_slist_append(headers, h);
    }
    headers = curl_slist_append(headers, ("X-Request-Id: " + ids::new_uuid_v7().to_string()).c_str());
    headers = curl_slist_append(headers, "authorization: Bearer bench-access-token");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    reply_.clear();
    long status = 0;
    const bool sent = curl_easy_perform(curl_) == CURLE_OK;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    return sent && status == 200;
  }

 private:
  static std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }

  CURL* curl_;
  std::string url_;
  std::string body_;
  std::string reply_;
};

// ---- side by side ----

struct Block {
  std::vector<double> micros;
  bool failed = false;
};

Block calls_from_task(const std::shared_ptr<transport::HttpAuthTransport>& transport, int n) {
  Block b;
  async::run_test(runtime(), [&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < n; ++i) {
      const auto start = Clock::now();
      auto reply = co_await transport::unary_call<v1::AuthService::Refresh>(transport, request(), "bench-access-token");
      b.micros.push_back(micros_since(start));
      if (!reply) b.failed = true;
    }
  });
  return b;
}

Block calls_from_thread(const std::shared_ptr<transport::HttpAuthTransport>& transport, int n) {
  Block b;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    auto reply = async::run_test(runtime(), [&]() {
      return transport::unary_call<v1::AuthService::Refresh>(transport, request(), "bench-access-token");
    });
    b.micros.push_back(micros_since(start));
    if (!reply) b.failed = true;
  }
  return b;
}

Block bare_calls(BareCurl& bare, int n) {
  Block b;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    if (!bare.call()) b.failed = true;
    b.micros.push_back(micros_since(start));
  }
  return b;
}

// Rounds of one block per contender, the order turning each round; a ratio
// per round of the block medians, and the median of those.
bool side_by_side(const char* server, const std::string& base_url) {
  constexpr int kRounds = 15;
  constexpr int kCalls = 200;
  BareCurl bare(base_url);
  auto ours = make_transport(base_url);
  bare_calls(bare, 50);  // warm both connections
  calls_from_task(ours, 50);
  std::vector<double> task_us, thread_us, curl_us, task_ratio, thread_ratio;
  bool failed = false;
  for (int round = 0; round < kRounds; ++round) {
    Block task, thread, curl;
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0: task = calls_from_task(ours, kCalls); break;
        case 1: thread = calls_from_thread(ours, kCalls); break;
        default: curl = bare_calls(bare, kCalls); break;
      }
    }
    failed = failed || task.failed || thread.failed || curl.failed;
    const double t = median(task.micros), h = median(thread.micros), c = median(curl.micros);
    task_us.push_back(t);
    thread_us.push_back(h);
    curl_us.push_back(c);
    task_ratio.push_back(t / c);
    thread_ratio.push_back(h / c);
  }
  if (failed) {
    std::fprintf(stderr, "bench_transport: a call to %s failed during the side-by-side rounds\n", server);
    return false;
  }
  std::printf("unary call to %s, median latency over %d rounds of %d calls each:\n", server, kRounds, kCalls);
  std::printf("  task %.1f us, thread %.1f us, bare libcurl %.1f us\n", median(task_us), median(thread_us),
              median(curl_us));
  std::printf("unary call to %s from a task: ours / bare libcurl = %.2f\n", server, median(task_ratio));
  std::printf("unary call to %s from a thread: ours / bare libcurl = %.2f\n", server, median(thread_ratio));
  std::fflush(stdout);
  return true;
}

// ---- spread and throughput ----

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

// Each benchmark thread is one caller that blocks on its call; with 16
// threads, 16 calls are in flight at once over the transport's one client.
void BM_UnaryCall(benchmark::State& state) {
  auto transport = shared_transport();
  std::vector<double> micros;
  micros.reserve(1 << 16);
  bool failed = false;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = async::run_test(runtime(), [&]() {
      return transport::unary_call<v1::AuthService::Refresh>(transport, request(), "bench-access-token");
    });
    micros.push_back(micros_since(start));
    if (!reply) failed = true;
    benchmark::DoNotOptimize(reply);
  }
  if (failed) state.SkipWithError("a call failed");
  report(state, micros);
}
BENCHMARK(BM_UnaryCall)->Threads(1)->Threads(16)->UseRealTime();

void BM_UnaryCallFromTask(benchmark::State& state) {
  auto transport = shared_transport();
  std::vector<double> micros;
  micros.reserve(1 << 16);
  bool failed = false;
  async::run_test(runtime(), [&]() -> boost::asio::awaitable<void> {
    for (auto _ : state) {
      const auto start = Clock::now();
      auto reply = co_await transport::unary_call<v1::AuthService::Refresh>(transport, request(), "bench-access-token");
      micros.push_back(micros_since(start));
      if (!reply) failed = true;
      benchmark::DoNotOptimize(reply);
    }
  });
  if (failed) state.SkipWithError("a call failed");
  report(state, micros);
}
BENCHMARK(BM_UnaryCallFromTask)->UseRealTime();

// One easy handle (and so one kept-alive connection) per thread.
void BM_BareCurl(benchmark::State& state) {
  BareCurl bare(g_service->base_url());
  std::vector<double> micros;
  micros.reserve(1 << 16);
  bool failed = false;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!bare.call()) failed = true;
    micros.push_back(micros_since(start));
  }
  if (failed) state.SkipWithError("a request failed");
  report(state, micros);
}
BENCHMARK(BM_BareCurl)->Threads(1)->Threads(16)->UseRealTime();

// Google Benchmark reports a failed run and goes on; remember it for the exit
// status.
class FailureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) failed_ = failed_ || run.error_occurred;
    ConsoleReporter::ReportRuns(runs);
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto service = test::FakeService::start();
  if (!service) {
    std::fprintf(stderr, "bench_transport: the service double did not start: %s\n", service.error().c_str());
    return EXIT_FAILURE;
  }
  g_service = &*service;
  if (auto s = service->script("sorvane.v1.AuthService/Refresh",
                               R"({"message":{"accessToken":"bench-a","refreshToken":"bench-r"}})");
      !s) {
    std::fprintf(stderr, "bench_transport: scripting the double failed: %s\n", s.error().c_str());
    return EXIT_FAILURE;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  // RefreshResponse{access_token "bench-a", refresh_token "bench-r"}, as the
  // double answers.
  FixedResponder responder(std::string_view("\x0a\x07" "bench-a" "\x12\x07" "bench-r", 18));
  if (!responder.listening()) {
    std::fprintf(stderr, "bench_transport: the minimal responder could not listen\n");
    return EXIT_FAILURE;
  }
  if (!side_by_side("the service double", g_service->base_url()) ||
      !side_by_side("a minimal responder", responder.base_url())) {
    return EXIT_FAILURE;
  }
  FailureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_service = nullptr;
  return reporter.failed() ? EXIT_FAILURE : EXIT_SUCCESS;
}
