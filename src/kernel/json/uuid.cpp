#include "kernel/json/uuid.hpp"

namespace sorvane::json {

namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits, skipping hyphens at the given places.
bool read_digits(std::string_view s, bool hyphenated, std::array<std::uint8_t, 16>& out) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return false;
      continue;
    }
    int v = hex_value(static_cast<unsigned char>(s[i]));
    if (v < 0) return false;
    if (k % 2 == 0) {
      out[k / 2] = static_cast<std::uint8_t>(v << 4);
    } else {
      out[k / 2] |= static_cast<std::uint8_t>(v);
    }
    ++k;
  }
  return k == 32;
}

std::string_view body_of(std::string_view text, std::size_t& offset, bool& simple) {
  offset = 0;
  simple = false;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    offset = 1;
    return text.substr(1, text.size() - 2);
  }
  if (text.starts_with("urn:uuid:")) {
    offset = 9;
    return text.substr(9);
  }
  simple = true;
  return text;
}

// Why a text that did not read is no UUID.
std::string reason_for(std::string_view text) {
  std::size_t offset;
  bool simple;
  std::string_view body = body_of(text, offset, simple);
  std::size_t hyphens = 0;
  std::size_t bounds[4] = {};
  for (std::size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      // The whole character, as found.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      len = std::min(len, body.size() - i);
      return "invalid character: found `" + std::string(body.substr(i, len)) + "` at " +
             std::to_string(i + offset + 1);
    }
    if (c == '-') {
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hex_value(c) < 0) {
      return "invalid character: found `" + std::string(1, static_cast<char>(c)) + "` at " +
             std::to_string(i + offset + 1);
    }
  }
  if (hyphens == 0 && simple) {
    return "invalid length: expected length 32 for simple format, found " + std::to_string(text.size());
  }
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  constexpr std::size_t starts[5] = {0, 9, 14, 19, 24};
  constexpr std::size_t lengths[5] = {8, 4, 4, 4, 12};
  for (std::size_t g = 0; g < 4; ++g) {
    if (bounds[g] != starts[g + 1] - 1) {
      return "invalid group length in group " + std::to_string(g) + ": expected " + std::to_string(lengths[g]) +
             ", found " + std::to_string(bounds[g] - starts[g]);
    }
  }
  return "invalid group length in group 4: expected 12, found " + std::to_string(body.size() - starts[4]);
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t offset;
  bool simple;
  std::string_view body = body_of(text, offset, simple);
  bool ok = (simple && body.size() == 32 && read_digits(body, false, bytes)) ||
            (body.size() == 36 && read_digits(body, true, bytes));
  if (!ok) return std::unexpected(reason_for(text));
  return Uuid(bytes);
}

void Uuid::append_to(std::string& out) const {
  constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 0xF];
  }
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  append_to(out);
  return out;
}

namespace detail {

std::expected<Uuid, std::string> parse_uuid_field(std::string_view text) {
  auto u = Uuid::parse(text);
  if (!u) return std::unexpected("UUID parsing failed: " + u.error());
  return u;
}

void format_uuid_field(const Uuid& u, std::string& out) { u.append_to(out); }

}  // namespace detail
}  // namespace sorvane::json
