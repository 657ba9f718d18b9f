#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvane::text {

// True when the bytes form valid UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_utf8(const std::uint8_t* data, std::size_t n) noexcept;

inline bool is_utf8(std::string_view s) noexcept {
  return is_utf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace sorvane::text
