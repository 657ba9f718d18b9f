// The embedded pages and the command check against their plain references:
// get_asset against libbrotlidec decoding the same stream into a buffer of
// its own, and one check of a built-in command against a lookup of its key
// in a std::map of the same grants.

#include "lib/context/context.hpp"

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace sorvane::context;

const ApplicationContext& app() {
  static const ApplicationContext context = create_application_context();
  return context;
}

// A larger file than web/ holds, compressed as the generator does: text
// with the repetition of a bundled script.
struct LargeAsset {
  std::vector<std::uint8_t> stream;
  std::uint32_t size = 0;
  PerfectHashLayout layout;
  std::vector<PerfectHashEntry<StoredAsset>> entries;
  std::unique_ptr<PageAssetProvider> provider;

  LargeAsset() {
    std::mt19937 random(11);
    std::string text;
    const char* words[] = {"const ", "return ", "function ", "await ", "window", ".invoke(", "'plugin:window|show'",
                           ");\n", "{", "}", "state", "=> ", "if (", "null", "export "};
    while (text.size() < (1u << 20)) text += words[random() % std::size(words)];
    size = static_cast<std::uint32_t>(text.size());
    std::size_t out = BrotliEncoderMaxCompressedSize(text.size());
    stream.resize(out);
    BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                          &out, stream.data());
    stream.resize(out);
    const std::string_view keys[] = {"/scripts/large.js"};
    layout = *build_perfect_hash(keys);
    entries = {{keys[0], StoredAsset{stream, size}}};
    provider = std::make_unique<PageAssetProvider>(PageAssetTable{{layout.seed, layout.displacements, entries}, {}, {}});
  }
};

const LargeAsset& large() {
  static const LargeAsset asset;
  return asset;
}

// What a caller of the library would write: one call into a fresh buffer of
// the known size.
bool raw_decode(const StoredAsset& asset) {
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(asset.size);
  std::size_t size = asset.size;
  bool ok = BrotliDecoderDecompress(asset.stream.size(), asset.stream.data(), &size, buffer.get()) ==
            BROTLI_DECODER_RESULT_SUCCESS;
  benchmark::DoNotOptimize(buffer.get());
  return ok;
}

bool ours_decode(const PageAssetProvider& provider, std::string_view key) {
  auto bytes = provider.get_asset(key);
  benchmark::DoNotOptimize(bytes);
  return bytes.has_value();
}

// Every key granted and not denied, from the window "main", in a fixed
// shuffled order that both sides walk.
std::vector<std::string> call_keys() {
  std::vector<std::string> keys;
  for (const auto& [key, grants] : app().authority.granted()) {
    if (!app().authority.denied().contains(key)) keys.push_back(key);
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
  return keys;
}

using Clock = std::chrono::steady_clock;

// Runs `op` `n` times and answers the time it took.
template <class Op>
double time_of(std::size_t n, Op& op) {
  auto start = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    if (!op()) throw std::runtime_error("an operation failed");
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Pair {
  const char* name;
  const char* what;
  std::function<bool()> ours;
  std::function<bool()> reference;
};

// The machine is shared, so the two sides run in short alternating rounds
// (ours first, then the reference first) and the ratio is the median of the
// rounds' ratios: load that comes and goes falls on both alike.
double paired_ratio(Pair& pair, double& ours_ns, double& reference_ns) {
  std::size_t n = 1;
  while (time_of(n, pair.reference) < 0.005) n *= 2;
  constexpr int kRounds = 41;
  std::vector<double> ratios, ours_times, reference_times;
  for (int round = 0; round < kRounds; ++round) {
    double a = 0, b = 0;
    if (round % 2 == 0) {
      a = time_of(n, pair.ours);
      b = time_of(n, pair.reference);
    } else {
      b = time_of(n, pair.reference);
      a = time_of(n, pair.ours);
    }
    ratios.push_back(a / b);
    ours_times.push_back(a * 1e9 / static_cast<double>(n));
    reference_times.push_back(b * 1e9 / static_cast<double>(n));
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  ours_ns = median(ours_times);
  reference_ns = median(reference_times);
  return median(ratios);
}

}  // namespace

int main() {
  // Both sides must produce the same bytes before their speed means anything.
  const StoredAsset& index = *app().assets->table().files.find("/index.html");
  std::string raw(index.size, '\0');
  std::size_t size = raw.size();
  BrotliDecoderDecompress(index.stream.size(), index.stream.data(), &size, reinterpret_cast<std::uint8_t*>(raw.data()));
  if (app().assets->get_asset("/index.html") != raw ||
      large().provider->get_asset("/scripts/large.js")->size() != large().size) {
    std::fprintf(stderr, "bench_context: get_asset and libbrotlidec disagree\n");
    return 1;
  }

  const auto keys = call_keys();
  const CommandAuthority& authority = app().authority;
  const std::map<std::string, std::vector<CommandGrant>> map(authority.granted().begin(), authority.granted().end());
  std::size_t next_ours = 0, next_map = 0;
  std::vector<Pair> pairs = {
      {"page", "get_asset of /index.html vs libbrotlidec (target <= 1.053)",
       [] { return ours_decode(*app().assets, "/index.html"); },
       [&] { return raw_decode(index); }},
      {"large", "get_asset of a 1 MiB script vs libbrotlidec (target <= 1.053)",
       [] { return ours_decode(*large().provider, "/scripts/large.js"); },
       [] { return raw_decode(large().entries[0].value); }},
      {"acl", "one command check vs std::map::find of its key (target <= 1.0)",
       [&] {
         auto decision = authority.resolve(CommandCall{keys[next_ours], std::nullopt, "main", "main"});
         next_ours = next_ours + 1 == keys.size() ? 0 : next_ours + 1;
         benchmark::DoNotOptimize(decision);
         return decision.has_value();
       },
       [&] {
         auto it = map.find(keys[next_map]);
         next_map = next_map + 1 == keys.size() ? 0 : next_map + 1;
         benchmark::DoNotOptimize(it);
         return it != map.end();
       }},
  };
  std::printf("ours over the reference, time; median of alternating rounds (below 1: ours is faster)\n");
  try {
    for (Pair& pair : pairs) {
      double ours_ns = 0, reference_ns = 0;
      double ratio = paired_ratio(pair, ours_ns, reference_ns);
      std::printf("  %-6s %.3fx  ours %.0f ns, reference %.0f ns: %s\n", pair.name, ratio, ours_ns, reference_ns,
                  pair.what);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_context: %s\n", e.what());
    return 1;
  }
  return 0;
}
