// Hex text for byte vectors in tests: "0A 03 61 62 63".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/proto/wire.hpp"

namespace sorvane::proto::testing {

inline Bytes hex(std::string_view text) {
  Bytes out;
  int nibbles = 0;
  std::uint8_t cur = 0;
  for (char ch : text) {
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else continue;
    cur = static_cast<std::uint8_t>((cur << 4) | v);
    if (++nibbles % 2 == 0) out.push_back(cur);
  }
  return out;
}

inline std::string to_hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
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

}  // namespace sorvane::proto::testing
