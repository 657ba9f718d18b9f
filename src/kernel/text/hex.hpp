#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sorvane::text {

// Two lower-case hexadecimal digits a byte, in one allocation of exactly
// that size (so a secret written this way leaves no stray copies behind).
std::string lower_hex(std::span<const std::uint8_t> bytes);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

inline std::string sha256_hex(std::string_view text) {
  return sha256_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace sorvane::text
