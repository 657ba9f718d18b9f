#pragma once
// The one trim: of ASCII white space (or a given set of bytes), and of
// Unicode White_Space over UTF-8.

#include <string_view>

namespace sorvane::text {

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

constexpr std::string_view trim_start(std::string_view s, std::string_view chars = kAsciiSpace) {
  const auto first = s.find_first_not_of(chars);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

constexpr std::string_view trim_end(std::string_view s, std::string_view chars = kAsciiSpace) {
  const auto last = s.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

constexpr std::string_view trim(std::string_view s, std::string_view chars = kAsciiSpace) {
  return trim_end(trim_start(s, chars), chars);
}

// Unicode's White_Space property.
constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Character by character over UTF-8; a byte that starts no well-formed
// sequence counts as one character that is not space.
std::string_view trim_unicode_start(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);
std::string_view trim_unicode(std::string_view s);

}  // namespace sorvane::text
