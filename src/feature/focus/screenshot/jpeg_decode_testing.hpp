#pragma once
// Tests: reads a JPEG back (size and the colour of its centre pixel).

#include <jpeglib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane::focus::testing {

struct DecodedJpeg {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t centre_rgb = 0;
};

inline std::optional<DecodedJpeg> decode_jpeg(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  DecodedJpeg out{d.output_width, d.output_height, 0};
  std::vector<std::uint8_t> row(static_cast<std::size_t>(d.output_width) * 3);
  while (d.output_scanline < d.output_height) {
    const auto line = d.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&d, rows, 1);
    if (line == d.output_height / 2) {
      const std::size_t x = d.output_width / 2 * 3;
      out.centre_rgb = (row[x] << 16) | (row[x + 1] << 8) | row[x + 2];
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// Each channel within `tolerance` (JPEG is lossy).
inline bool near_rgb(std::uint32_t a, std::uint32_t b, int tolerance = 8) {
  for (int shift : {16, 8, 0}) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

}  // namespace sorvane::focus::testing
