#pragma once
// The one hexadecimal codec. The digit helpers are inline so that code built
// without this library (the build-time code generator) can use them too.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sorvane::text {

enum class HexCase : std::uint8_t { lower, upper };

// The digit for the low four bits of `nibble`.
constexpr char hex_digit(unsigned nibble, HexCase letters = HexCase::lower) {
  return (letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF")[nibble & 0x0F];
}

// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `byte` as two digits, high nibble first.
inline void append_hex(std::string& out, std::uint8_t byte, HexCase letters = HexCase::lower) {
  out += hex_digit(byte >> 4, letters);
  out += hex_digit(byte, letters);
}

// Two lower-case hexadecimal digits a byte, in one allocation of exactly
// that size (so a secret written this way leaves no stray copies behind).
std::string lower_hex(std::span<const std::uint8_t> bytes);

// Fills `out` from exactly two digits (either case) a byte. False when
// `digits` has another length or holds anything else; `out` is then
// partly written.
bool decode_hex(std::string_view digits, std::span<std::uint8_t> out);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

inline std::string sha256_hex(std::string_view text) {
  return sha256_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace sorvane::text
