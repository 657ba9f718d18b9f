#pragma once
// JPEG encoding of a captured picture under a hard byte limit.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace sorvane::focus {

// 8-bit RGBA pixels, rows top to bottom without padding.
struct RgbaView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;
};

struct EncodedJpeg {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Fits the picture into a square of at most `max_side` (never enlarging),
// encodes it at `quality`, and shrinks the side to three quarters until the
// bytes fit `byte_limit`. The shrinking stops before the side falls below
// 16 px: "JPEG exceeds hard limit of <limit> bytes".
std::expected<EncodedJpeg, std::string> encode_jpeg_within_limit(const RgbaView& image, std::uint32_t max_side,
                                                                 int quality, std::size_t byte_limit);

// The picture scaled to width × height (area average), as RGB.
std::vector<std::uint8_t> scale_to_rgb(const RgbaView& image, std::uint32_t width, std::uint32_t height);

// Plain JPEG encoding of RGB pixels.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(std::span<const std::uint8_t> rgb,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  int quality);

}  // namespace sorvane::focus
