#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace sorvane::context {

// An image of 8-bit red, green, blue and alpha samples, row by row from the
// top, alpha straight (not multiplied into the colour).
struct IconImage {
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::span<const std::uint8_t> bytes() const noexcept {
    if (const auto* view = std::get_if<std::span<const std::uint8_t>>(&pixels)) return *view;
    return std::get<std::vector<std::uint8_t>>(pixels);
  }
  bool operator==(const IconImage& other) const noexcept {
    auto a = bytes();
    auto b = other.bytes();
    return width == other.width && height == other.height && std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
};

// The application's 32 by 32 icon, drawn when the program is compiled:
// 4,096 bytes of constant data.
std::span<const std::uint8_t> app_icon_pixels() noexcept;
inline constexpr std::uint32_t kAppIconSize = 32;

}  // namespace sorvane::context
