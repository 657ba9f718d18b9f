// Encode and decode of a 10,000-record batch through our codecs and through
// the reference runtime, in two set-ups for decoding: a message on the heap
// (its slowest) and a message on an arena that is reset and reused (its
// fastest). The runs repeat in random order and each ratio, our median time
// over the reference's, is printed at the end.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_records.pb.hpp"
#include "bench_records_ref.pb.h"
#include "kernel/proto/codec.hpp"

namespace {

constexpr int kRecords = 10000;

sorvane::bench::Batch make_ours() {
  sorvane::bench::Batch batch;
  batch.next_revision = 123456789;
  batch.has_more = true;
  for (int i = 0; i < kRecords; ++i) {
    sorvane::bench::Record r;
    r.id = "0190f5c2-7d1e-7a3b-9c4d-" + std::to_string(100000000000 + i);
    r.revision = 1000 + i;
    r.edited_at_ms = 1700000000000 + i * 7;
    r.deleted = i % 17 == 0;
    r.payload = sorvane::bench::Blob{.ciphertext = sorvane::proto::Bytes(96 + i % 64, static_cast<std::uint8_t>(i)),
                                     .nonce = sorvane::proto::Bytes(12, 0xA5),
                                     .dek_version = 3,
                                     .aad_hint = "note:v1"};
    r.tags = {"work", "focus", "tag-" + std::to_string(i % 50)};
    r.created_at = sorvane::proto::Timestamp{1700000000 + i, (i * 1000) % 1000000000};
    r.kind = i % 5;
    r.sample_ms = {i * 1LL, i * 2LL, -i * 3LL, 1LL << 40};
    r.stats = sorvane::bench::Stats{.score = i * 0.5, .ratio = 0.25f, .count = static_cast<std::uint32_t>(i), .delta = -i};
    if (i % 3 == 0) r.note = "remember";
    batch.records.push_back(std::move(r));
  }
  return batch;
}

sorvane::bench_ref::Batch make_reference(const sorvane::bench::Batch& ours) {
  sorvane::bench_ref::Batch batch;
  batch.set_next_revision(ours.next_revision);
  batch.set_has_more(ours.has_more);
  for (const auto& o : ours.records) {
    auto* r = batch.add_records();
    r->set_id(o.id);
    r->set_revision(o.revision);
    r->set_edited_at_ms(o.edited_at_ms);
    r->set_deleted(o.deleted);
    auto* p = r->mutable_payload();
    p->set_ciphertext(std::string(o.payload->ciphertext.begin(), o.payload->ciphertext.end()));
    p->set_nonce(std::string(o.payload->nonce.begin(), o.payload->nonce.end()));
    p->set_dek_version(o.payload->dek_version);
    p->set_aad_hint(o.payload->aad_hint);
    for (const auto& t : o.tags) r->add_tags(t);
    r->mutable_created_at()->set_seconds(o.created_at->seconds);
    r->mutable_created_at()->set_nanos(o.created_at->nanos);
    r->set_kind(o.kind);
    for (auto v : o.sample_ms) r->add_sample_ms(v);
    auto* s = r->mutable_stats();
    s->set_score(o.stats->score);
    s->set_ratio(o.stats->ratio);
    s->set_count(o.stats->count);
    s->set_delta(o.stats->delta);
    if (o.note) r->mutable_note()->set_value(*o.note);
  }
  return batch;
}

const sorvane::bench::Batch& ours() {
  static const auto batch = make_ours();
  return batch;
}

const sorvane::bench_ref::Batch& reference() {
  static const auto batch = make_reference(ours());
  return batch;
}

const sorvane::proto::Bytes& wire() {
  static const auto bytes = sorvane::proto::encode(ours()).value();
  return bytes;
}

void BM_EncodeOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = sorvane::proto::encode(ours());
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire().size()));
}
BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMillisecond)->Repetitions(9);

void BM_EncodeReference(benchmark::State& state) {
  for (auto _ : state) {
    std::string bytes;
    reference().SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire().size()));
}
BENCHMARK(BM_EncodeReference)->Unit(benchmark::kMillisecond)->Repetitions(9);

void BM_DecodeOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto batch = sorvane::proto::decode<sorvane::bench::Batch>(wire());
    if (!batch) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(batch->records.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire().size()));
}
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond)->Repetitions(9);

void BM_DecodeReference(benchmark::State& state) {
  for (auto _ : state) {
    sorvane::bench_ref::Batch batch;
    if (!batch.ParseFromArray(wire().data(), static_cast<int>(wire().size()))) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(batch.records_size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire().size()));
}
BENCHMARK(BM_DecodeReference)->Unit(benchmark::kMillisecond)->Repetitions(9);

// The reference's fastest decoding: onto an arena whose first block is ours
// and large enough for the whole batch, reset after each message.
void BM_DecodeReferenceArena(benchmark::State& state) {
  std::vector<char> block(64 << 20);
  google::protobuf::ArenaOptions options;
  options.initial_block = block.data();
  options.initial_block_size = block.size();
  google::protobuf::Arena arena(options);
  for (auto _ : state) {
    auto* batch = google::protobuf::Arena::CreateMessage<sorvane::bench_ref::Batch>(&arena);
    if (!batch->ParseFromArray(wire().data(), static_cast<int>(wire().size()))) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(batch->records_size());
    arena.Reset();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire().size()));
}
BENCHMARK(BM_DecodeReferenceArena)->Unit(benchmark::kMillisecond)->Repetitions(9);

// Keeps the console output and remembers each benchmark's median time per
// iteration; a failed run leaves a ratio out, and the exit status says so.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) failed_ = true;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool print_ratio(const char* what, const std::string& ours, const std::string& reference) const {
    auto a = times_.find(ours), b = times_.find(reference);
    if (a == times_.end() || b == times_.end() || b->second <= 0) {
      std::fprintf(stderr, "bench_proto: no time for %s\n", what);
      return false;
    }
    std::printf("%s: ours / reference = %.2f\n", what, a->second / b->second);
    return true;
  }
  bool failed() const { return failed_; }

 private:
  std::map<std::string, double> times_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Both encoders must agree byte for byte before their speed means anything.
  std::string theirs;
  reference().SerializeToString(&theirs);
  if (theirs != std::string(wire().begin(), wire().end())) {
    std::fprintf(stderr, "bench_proto: the two encodings differ\n");
    return EXIT_FAILURE;
  }
  // Repetitions in random order, so that load from elsewhere falls on
  // both sides alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return EXIT_FAILURE;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool ok = !reporter.failed();
  ok &= reporter.print_ratio("encode", "BM_EncodeOurs", "BM_EncodeReference");
  ok &= reporter.print_ratio("decode, reference on the heap", "BM_DecodeOurs", "BM_DecodeReference");
  ok &= reporter.print_ratio("decode, reference on an arena", "BM_DecodeOurs", "BM_DecodeReferenceArena");
  benchmark::Shutdown();
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
