// What an event costs the emitting thread: filtered out, formatted and
// handed to the writer, and the formatting alone.

#include <benchmark/benchmark.h>

#include "kernel/logging/line.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/logging/writer.hpp"

namespace {

using namespace sorvane::logging;

const auto kAt = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'800'000'000);

class DiscardOutput final : public LineOutput {
 public:
  void write(std::string_view, std::chrono::sys_days) override {}
  void flush() override {}
};

// Formats and queues like the real pipeline, with an output that keeps nothing.
class QueueDispatch final : public Dispatch {
 public:
  QueueDispatch() : Dispatch(*Filter::parse("info"), [] { return kAt; }), writer_(std::make_unique<DiscardOutput>()) {}
  void accept(std::string&& line, std::chrono::system_clock::time_point at) override {
    writer_.push(std::move(line), at);
  }

 private:
  LogWriter writer_;
};

void BM_FilteredOut(benchmark::State& state) {
  LogCapture capture("warn");
  int i = 0;
  for (auto _ : state) {
    SLOG_DEBUG("sorvane_client_lib::kernel::db", "statement prepared", {"i", ++i}, {"sql", "SELECT 1"});
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_FilteredOut);

void BM_FormatAndQueue(benchmark::State& state) {
  std::unique_ptr<Dispatch> dispatch = std::make_unique<QueueDispatch>();
  Dispatch* raw = dispatch.release();
  Dispatch* previous = detail::swap_default(raw);
  int i = 0;
  for (auto _ : state) {
    SLOG_SHARED_EVENT(Level::info, "transport", "RPC 请求完成", "rpc.completed", session_id_field(),
                      {"component", "transport"}, {"operation", "sorvane.v1.NotesService/SyncNotes"},
                      {"http_status", 200}, {"duration_ms", ++i}, {"slow", false});
  }
  detail::retire(detail::swap_default(previous));
}
BENCHMARK(BM_FormatAndQueue)->Threads(1)->Threads(4);

void BM_FormatLine(benchmark::State& state) {
  const Field fields[] = {{"user_id", "0190d3b4-7c1e-7a55-9d0e-0123456789ab"}, {"version", 3}, {"ok", true}};
  for (auto _ : state) {
    auto line = format_line(kAt, Level::info, "sorvane_client_lib::feature::notes", "notes 同步完成", {}, fields);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatLine);

}  // namespace

BENCHMARK_MAIN();
