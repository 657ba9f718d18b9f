#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane::text {

// Length of the well-formed UTF-8 sequence that starts at `p` with a lead
// byte of 0x80 or above (2 to 4), or 0 when it is malformed or cut short.
std::size_t utf8_sequence_length(const std::uint8_t* p, const std::uint8_t* end) noexcept;

// Decodes the sequence at `p` (ASCII included) into `cp`; returns its length,
// or 0 when it is malformed or cut short.
std::size_t decode_utf8(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t& cp) noexcept;

// True when the bytes form valid UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_utf8(const std::uint8_t* data, std::size_t n) noexcept;

// Appends the UTF-8 form of a code point (up to U+10FFFF; the caller keeps
// surrogates out).
inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

inline bool is_utf8(std::string_view s) noexcept {
  return is_utf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Calls fn(code point, its bytes) for each character; a byte that starts no
// well-formed sequence is one character U+FFFD.
template <class F>
void for_each_char(std::string_view s, F&& fn) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    std::uint32_t cp = 0;
    std::size_t n = decode_utf8(p, end, cp);
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    fn(cp, std::string_view(reinterpret_cast<const char*>(p), n));
    p += n;
  }
}

}  // namespace sorvane::text
