#include "feature/focus/screenshot/jpeg_limit.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace sorvane::focus {

namespace {

struct ErrorManager {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

constexpr std::uint32_t kSmallestSide = 16;

}  // namespace

std::vector<std::uint8_t> scale_to_rgb(const RgbaView& image, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
  const std::uint64_t sw = image.width;
  const std::uint64_t sh = image.height;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint64_t y0 = y * sh / height;
    const std::uint64_t y1 = std::max(y0 + 1, (y + 1) * sh / height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t x0 = x * sw / width;
      const std::uint64_t x1 = std::max(x0 + 1, (x + 1) * sw / width);
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = image.pixels.data() + (sy * sw + x0) * 4;
        for (std::uint64_t sx = x0; sx < x1; ++sx, row += 4) {
          sum[0] += row[0];
          sum[1] += row[1];
          sum[2] += row[2];
        }
      }
      const std::uint64_t n = (y1 - y0) * (x1 - x0);
      std::uint8_t* dst = out.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(std::span<const std::uint8_t> rgb,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  int quality) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = &on_error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return std::unexpected(std::string(err.message));
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

std::expected<EncodedJpeg, std::string> encode_jpeg_within_limit(const RgbaView& image, std::uint32_t max_side,
                                                                 int quality, std::size_t byte_limit) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected(std::string("image buffer does not match its size"));
  }
  std::uint32_t bound = std::min(std::max({image.width, image.height, 1u}), std::max(max_side, 1u));
  for (;;) {
    std::uint32_t w = image.width;
    std::uint32_t h = image.height;
    if (std::max(w, h) > bound) {
      if (w >= h) {
        h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((static_cast<std::uint64_t>(h) * bound + w / 2) / w));
        w = bound;
      } else {
        w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((static_cast<std::uint64_t>(w) * bound + h / 2) / h));
        h = bound;
      }
    }
    auto bytes = encode_jpeg(scale_to_rgb(image, w, h), w, h, quality);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() <= byte_limit) return EncodedJpeg{std::move(*bytes), w, h};
    const std::uint32_t next = std::max<std::uint32_t>(1, bound * 3 / 4);
    if (next < kSmallestSide || next == bound) {
      return std::unexpected("JPEG exceeds hard limit of " + std::to_string(byte_limit) + " bytes");
    }
    bound = next;
  }
}

}  // namespace sorvane::focus
