#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvane::text {

enum class Base64Alphabet : std::uint8_t {
  standard,  // "+" and "/"
  url,       // "-" and "_"
};

// Decodes base64 written without padding. Fails on a padding character or
// a byte outside the alphabet. When `strict`, it also fails on a lone final
// character (six bits make no byte) and on leftover bits that are not zero;
// otherwise both are dropped unchecked.
std::optional<std::string> decode_base64_unpadded(std::string_view text, Base64Alphabet alphabet,
                                                  bool strict = true);

// Base64 of `bytes` appended to `out`, with "=" padding when `padded`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes,
                   Base64Alphabet alphabet = Base64Alphabet::standard, bool padded = true);

inline std::string encode_base64(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard,
                                 bool padded = true) {
  std::string out;
  append_base64(out, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, alphabet, padded);
  return out;
}

}  // namespace sorvane::text
