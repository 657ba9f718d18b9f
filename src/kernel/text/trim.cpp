#include "kernel/text/trim.hpp"

#include <cstdint>

#include "kernel/text/utf8.hpp"

namespace sorvane::text {
namespace {

// The length of the character at `pos` and whether it is space.
std::size_t char_at(std::string_view s, std::size_t pos, bool& space) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + pos;
  const auto* end = reinterpret_cast<const std::uint8_t*>(s.data()) + s.size();
  std::uint32_t cp = 0;
  const std::size_t n = decode_utf8(p, end, cp);
  space = n != 0 && is_unicode_space(cp);
  return n == 0 ? 1 : n;
}

}  // namespace

std::string_view trim_unicode_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    bool space = false;
    const std::size_t n = char_at(s, pos, space);
    if (!space) break;
    pos += n;
  }
  return s.substr(pos);
}

std::string_view trim_unicode_end(std::string_view s) {
  // Forward, since UTF-8 cannot be read back from the end without looking
  // for lead bytes.
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    bool space = false;
    pos += char_at(s, pos, space);
    if (!space) keep = pos;
  }
  return s.substr(0, keep);
}

std::string_view trim_unicode(std::string_view s) { return trim_unicode_end(trim_unicode_start(s)); }

}  // namespace sorvane::text
