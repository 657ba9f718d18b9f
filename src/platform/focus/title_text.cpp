#include "platform/focus/title_text.hpp"

#include <cstdint>

#include "kernel/text/utf8.hpp"

namespace sorvane::platform::focus {

namespace {

// Appends a code point unless it would pass the unit limit.
bool append(std::string& out, std::size_t& units, std::uint32_t cp, std::size_t max_units) {
  const std::size_t need = cp >= 0x10000 ? 2 : 1;
  if (units + need > max_units) return false;
  units += need;
  text::append_utf8(out, cp);
  return true;
}

}  // namespace

std::string title_from_utf8(std::string_view bytes, std::size_t max_units) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t units = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::uint32_t cp = 0;
    std::size_t len = text::decode_utf8(p, end, cp);
    if (len == 0) {
      // One replacement for the longest ill-formed prefix: skip the lead and
      // the continuation bytes that follow it.
      cp = 0xFFFD;
      len = 1;
      while (p + len < end && (p[len] & 0xC0) == 0x80 && len < 4 && p[0] >= 0xC0) ++len;
    }
    if (!append(out, units, cp, max_units)) break;
    p += len;
  }
  return out;
}

std::string title_from_latin1(std::string_view bytes, std::size_t max_units) {
  std::string out;
  std::size_t units = 0;
  for (unsigned char c : bytes) {
    if (!append(out, units, c, max_units)) break;
  }
  return out;
}

}  // namespace sorvane::platform::focus
