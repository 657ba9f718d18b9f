#include "lib/context/perfect_hash.hpp"

#include <algorithm>
#include <numeric>

namespace sorvane::context {

std::expected<PerfectHashLayout, std::string> build_perfect_hash(std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  PerfectHashLayout layout;
  layout.slot_of_key.assign(n, 0);
  if (n == 0) return layout;
  {
    std::vector<std::string_view> sorted(keys.begin(), keys.end());
    std::ranges::sort(sorted);
    if (auto repeat = std::ranges::adjacent_find(sorted); repeat != sorted.end()) {
      return std::unexpected("repeated key \"" + std::string(*repeat) + "\"");
    }
  }

  // Hash and displace: buckets of about two keys each, the largest placed
  // first, each with the first displacement that puts all its keys on free
  // slots. The seeds come in a fixed order, so the same keys always give
  // the same layout.
  const std::size_t bucket_count = n / 2 + 1;
  const std::uint64_t tries_per_bucket = std::max<std::uint64_t>(4096, 64 * n);
  std::vector<std::uint64_t> hashes(n);
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  std::vector<std::uint32_t> order(bucket_count);
  std::vector<char> taken(n);
  std::vector<std::size_t> trial;
  for (std::uint64_t attempt = 0;; ++attempt) {
    layout.seed = 0x5EED0000ull + attempt * 0x9E3779B97F4A7C15ull;
    layout.displacements.assign(bucket_count, 0);
    for (auto& b : buckets) b.clear();
    for (std::size_t i = 0; i < n; ++i) {
      hashes[i] = key_hash(keys[i], layout.seed);
      buckets[((hashes[i] >> 32) * bucket_count) >> 32].push_back(static_cast<std::uint32_t>(i));
    }
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });
    std::ranges::fill(taken, 0);
    bool placed_all = true;
    for (std::uint32_t b : order) {
      if (buckets[b].empty()) break;
      bool placed = false;
      for (std::uint64_t d = 0; d < tries_per_bucket && !placed; ++d) {
        layout.displacements[b] = static_cast<std::uint32_t>(d);
        trial.clear();
        placed = true;
        for (std::uint32_t key : buckets[b]) {
          std::size_t slot = perfect_hash_slot(hashes[key], layout.displacements, n);
          if (taken[slot] || std::ranges::find(trial, slot) != trial.end()) {
            placed = false;
            break;
          }
          trial.push_back(slot);
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
      for (std::size_t k = 0; k < trial.size(); ++k) {
        taken[trial[k]] = 1;
        layout.slot_of_key[buckets[b][k]] = static_cast<std::uint32_t>(trial[k]);
      }
    }
    if (placed_all) return layout;
  }
}

}  // namespace sorvane::context
