#include "kernel/text/utf8.hpp"

#include <cstring>

namespace sorvane::text {

std::size_t utf8_sequence_length(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  std::uint8_t c = p[0];
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;       // no overlongs
    else if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;       // no overlongs
    else if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return len;
}

std::size_t decode_utf8(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t& cp) noexcept {
  if (p >= end) return 0;
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  std::size_t len = utf8_sequence_length(p, end);
  if (len == 0) return 0;
  static constexpr std::uint8_t lead_mask[] = {0, 0, 0x1F, 0x0F, 0x07};
  cp = p[0] & lead_mask[len];
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return len;
}

bool is_utf8(const std::uint8_t* s, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII are the common case: check eight bytes at a time.
    if (n - i >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s + i, 8);
      if ((chunk & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = utf8_sequence_length(s + i, s + n);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace sorvane::text
