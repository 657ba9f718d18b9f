#pragma once
// Case mapping and case-insensitive comparison of ASCII letters only; every
// other byte (UTF-8 included) stands as it is, whatever the locale.

#include <string>
#include <string_view>

namespace sorvane::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ascii_lowercase(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

inline std::string ascii_uppercase(std::string s) {
  for (char& c : s) c = ascii_upper(c);
  return s;
}

constexpr bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool contains_ignore_ascii_case(std::string_view haystack, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (equals_ignore_ascii_case(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

}  // namespace sorvane::text
