// Hex text for byte vectors in tests: "0A 03 61 62 63".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "kernel/proto/codec.hpp"
#include "kernel/proto/wire.hpp"
#include "kernel/text/hex.hpp"

namespace sorvane::proto::testing {

inline Bytes hex(std::string_view text) {
  Bytes out;
  int nibbles = 0;
  std::uint8_t cur = 0;
  for (char ch : text) {
    const int v = text::hex_value(ch);
    if (v < 0) continue;
    cur = static_cast<std::uint8_t>((cur << 4) | v);
    if (++nibbles % 2 == 0) out.push_back(cur);
  }
  return out;
}

inline std::string to_hex(const Bytes& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    text::append_hex(out, b, text::HexCase::upper);
  }
  return out;
}

// Bytes repeated n times.
inline Bytes repeat(const Bytes& unit, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A message, its encoding and its computed size, and the bytes it must
// encode to (hex text, spacing and case free).
struct EncodeCase {
  std::string name;
  Bytes encoded;
  std::size_t size;
  std::string expected;
};

template <class T>
EncodeCase encoding(std::string name, const T& m, std::string_view expected) {
  return {std::move(name), encode(m).value(), encoded_size(m), to_hex(hex(expected))};
}

inline void expect_encodings(std::initializer_list<EncodeCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(c.encoded), c.expected) << c.name;
    EXPECT_EQ(c.size, c.encoded.size()) << c.name;
  }
}

}  // namespace sorvane::proto::testing
