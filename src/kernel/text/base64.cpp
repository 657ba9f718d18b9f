#include "kernel/text/base64.hpp"

#include <array>

namespace sorvane::text {
namespace {

constexpr std::array<std::int8_t, 256> make_table(char c62, char c63) {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::int8_t>(i);
    t['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
  t[static_cast<unsigned char>(c62)] = 62;
  t[static_cast<unsigned char>(c63)] = 63;
  return t;
}
constexpr auto kStandard = make_table('+', '/');
constexpr auto kUrl = make_table('-', '_');

}  // namespace

std::optional<std::string> decode_base64_unpadded(std::string_view text, Base64Alphabet alphabet, bool strict) {
  if (strict && text.size() % 4 == 1) return std::nullopt;
  const auto& table = alphabet == Base64Alphabet::url ? kUrl : kStandard;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    const std::int8_t v = table[c];
    if (v < 0) return std::nullopt;
    acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFu;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits below the last whole byte must be zero.
  if (strict && bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, bool padded) {
  const char* digits = alphabet == Base64Alphabet::url
                           ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                           : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  std::uint32_t v = std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
  out += digits[v >> 18];
  out += digits[(v >> 12) & 63];
  if (rest == 2) out += digits[(v >> 6) & 63];
  if (padded) out.append(rest == 2 ? 1 : 2, '=');
}

}  // namespace sorvane::text
