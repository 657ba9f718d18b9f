#include "kernel/text/siphash.hpp"

#include <bit>
#include <cstring>
#include <vector>

#include "kernel/text/hex.hpp"

namespace sorvane::text {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) noexcept {
  State s{0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL, 0x7465646279746573ULL};
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(bytes.data() + i, 8));
  // The last block: the remaining bytes, the length's low byte on top.
  s.absorb(load_le(bytes.data() + whole, n - whole) | (static_cast<std::uint64_t>(n & 0xFF) << 56));
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string hashed_topic_key(std::string_view prefix, std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() + 1);
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  bytes.back() = 0xFF;
  const std::uint64_t h = siphash13(bytes);
  std::string out;
  out.reserve(prefix.size() + 17);
  out += prefix;
  out += '-';
  for (int shift = 56; shift >= 0; shift -= 8) append_hex(out, static_cast<std::uint8_t>(h >> shift));
  return out;
}

}  // namespace sorvane::text
