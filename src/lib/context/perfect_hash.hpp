#pragma once
// Read-only maps whose keys are all known when they are made: a lookup
// hashes the key once, goes to the one slot the hash selects and compares
// that slot's key; there is no second probe. The layout comes from
// build_perfect_hash, at build time for constant tables (the page assets) or
// at start-up for tables made then (the command grants).

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::context {

namespace detail {
inline constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
inline std::uint64_t fold(std::uint64_t h, std::uint64_t word) noexcept {
  h = (h ^ word) * kHashMultiplier;
  return h ^ (h >> 29);
}
}  // namespace detail

// The hash of a key's bytes under a seed, eight bytes at a time. The same
// function serves the build machine and the program, so it depends on
// nothing but the bytes (little-endian words).
inline std::uint64_t key_hash(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = seed ^ (key.size() * detail::kHashMultiplier);
  const char* p = key.data();
  std::size_t n = key.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    h = detail::fold(h, word);
  }
  if (n != 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = detail::fold(h, word);
  }
  return detail::fold(h, seed);
}

// The slot of a key's hash: its bucket's displacement moves it.
inline std::size_t perfect_hash_slot(std::uint64_t hash, std::span<const std::uint32_t> displacements,
                                     std::size_t slots) noexcept {
  const std::uint64_t bucket = ((hash >> 32) * displacements.size()) >> 32;
  const std::uint64_t moved = (hash ^ (displacements[bucket] * 0xC2B2AE3D27D4EB4Full)) * detail::kHashMultiplier;
  return static_cast<std::size_t>(((moved >> 32) * slots) >> 32);
}

struct PerfectHashLayout {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::uint32_t> slot_of_key;    // the slot of each key, in the order given
};

// A minimal layout: as many slots as keys. Fails only when a key repeats.
std::expected<PerfectHashLayout, std::string> build_perfect_hash(std::span<const std::string_view> keys);

template <class V>
struct PerfectHashEntry {
  std::string_view key;
  V value;
};

// A view of a map laid out by build_perfect_hash: the entries stand in slot
// order. It owns nothing.
template <class V>
struct PerfectHashMap {
  std::uint64_t seed = 0;
  std::span<const std::uint32_t> displacements;
  std::span<const PerfectHashEntry<V>> entries;

  const V* find(std::string_view key) const noexcept {
    if (entries.empty()) return nullptr;
    const auto& entry = entries[perfect_hash_slot(key_hash(key, seed), displacements, entries.size())];
    return entry.key == key ? &entry.value : nullptr;
  }
};

}  // namespace sorvane::context
