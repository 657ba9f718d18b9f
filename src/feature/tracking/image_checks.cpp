#include "feature/tracking/image_checks.hpp"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "kernel/text/base64.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::tracking {
namespace {

using Bytes = std::span<const std::uint8_t>;
enum class Format : std::uint8_t { png, jpeg, other };

Format format_of(Bytes b) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= sizeof kPng && std::memcmp(b.data(), kPng, sizeof kPng) == 0) return Format::png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::jpeg;
  return Format::other;
}

std::string_view mime_of(Format f) { return f == Format::png ? "image/png" : "image/jpeg"; }

// 8-bit RGB or RGBA pixels.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<std::uint8_t> pixels;
};

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// ---- PNG (libpng's simplified interface) ----

struct PngReader {
  png_image image{};
  explicit PngReader(Bytes b) {
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, b.data(), b.size())) image.width = 0;
  }
  ~PngReader() { png_image_free(&image); }
};

std::optional<Header> png_header(Bytes b) {
  PngReader r(b);
  if (PNG_IMAGE_FAILED(r.image) || r.image.width == 0) return std::nullopt;
  return Header{r.image.width, r.image.height};
}

std::optional<Image> png_decode(Bytes b) {
  PngReader r(b);
  if (PNG_IMAGE_FAILED(r.image) || r.image.width == 0) return std::nullopt;
  r.image.format = PNG_FORMAT_RGBA;
  Image out{r.image.width, r.image.height, 4, {}};
  out.pixels.resize(PNG_IMAGE_SIZE(r.image));
  if (!png_image_finish_read(&r.image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> png_encode(const Image& img) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = img.width;
  image.height = img.height;
  image.format = img.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, img.pixels.data(), 0, nullptr)) return std::nullopt;
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.pixels.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

// An animation control chunk before the first image data.
bool png_is_animated(Bytes b) {
  std::size_t at = 8;
  while (at + 8 <= b.size()) {
    const std::uint32_t len = (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                              (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
    const std::string_view type(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    if (type == "acTL") return true;
    if (type == "IDAT" || type == "IEND") return false;
    at += 12 + static_cast<std::size_t>(len);
  }
  return false;
}

// ---- JPEG (libjpeg) ----

struct JpegError {
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
};

void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

// Reads the header and, when `decode`, the pixels as RGB. No C++ object with
// a destructor lives across the jump.
bool jpeg_read(Bytes b, Header& header, Image* decode) {
  jpeg_decompress_struct cinfo{};
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
  jpeg_read_header(&cinfo, TRUE);
  header = {cinfo.image_width, cinfo.image_height};
  if (decode != nullptr) {
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    decode->width = cinfo.output_width;
    decode->height = cinfo.output_height;
    decode->channels = 3;
    const std::size_t stride = std::size_t{cinfo.output_width} * 3;
    decode->pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = decode->pixels.data() + stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::optional<std::vector<std::uint8_t>> jpeg_encode(const Image& rgb, int quality) {
  jpeg_compress_struct cinfo{};
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return std::nullopt;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = rgb.width;
  cinfo.image_height = rgb.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t{rgb.width} * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(rgb.pixels.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// ---- Pixels ----

std::optional<Header> header_of(Format f, Bytes b) {
  if (f == Format::png) return png_header(b);
  Header h;
  if (!jpeg_read(b, h, nullptr)) return std::nullopt;
  return h;
}

std::optional<Image> decode(Format f, Bytes b) {
  if (f == Format::png) return png_decode(b);
  Header h;
  Image img;
  if (!jpeg_read(b, h, &img)) return std::nullopt;
  return img;
}

// One pass of a separable triangle filter along one axis; the support
// widens with the reduction so every source pixel counts.
Image resample_axis(const Image& in, std::uint32_t out_len, bool horizontal) {
  const std::uint32_t in_len = horizontal ? in.width : in.height;
  Image out{horizontal ? out_len : in.width, horizontal ? in.height : out_len, in.channels, {}};
  out.pixels.resize(std::size_t{out.width} * out.height * static_cast<std::size_t>(in.channels));
  const double ratio = static_cast<double>(in_len) / out_len;
  const double support = std::max(1.0, ratio);
  const std::uint32_t lines = horizontal ? in.height : in.width;
  std::vector<double> weights;
  for (std::uint32_t o = 0; o < out_len; ++o) {
    const double centre = (o + 0.5) * ratio;
    const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto last = static_cast<std::int64_t>(std::min<double>(in_len - 1, std::ceil(centre + support)));
    weights.clear();
    double total = 0;
    for (std::int64_t i = first; i <= last; ++i) {
      const double w = std::max(0.0, 1.0 - std::abs((i + 0.5 - centre) / support));
      weights.push_back(w);
      total += w;
    }
    if (total == 0) total = 1;
    for (std::uint32_t line = 0; line < lines; ++line) {
      for (int c = 0; c < in.channels; ++c) {
        double sum = 0;
        for (std::int64_t i = first; i <= last; ++i) {
          const std::size_t x = horizontal ? static_cast<std::size_t>(i) : line;
          const std::size_t y = horizontal ? line : static_cast<std::size_t>(i);
          sum += weights[static_cast<std::size_t>(i - first)] *
                 in.pixels[(y * in.width + x) * static_cast<std::size_t>(in.channels) + static_cast<std::size_t>(c)];
        }
        const std::size_t x = horizontal ? o : line;
        const std::size_t y = horizontal ? line : o;
        out.pixels[(y * out.width + x) * static_cast<std::size_t>(in.channels) + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(std::clamp(std::lround(sum / total), 0L, 255L));
      }
    }
  }
  return out;
}

Image to_rgb(Image img) {
  if (img.channels == 3) return img;
  Image out{img.width, img.height, 3, {}};
  out.pixels.reserve(std::size_t{img.width} * img.height * 3);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    out.pixels.insert(out.pixels.end(), img.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                      img.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  return out;
}

}  // namespace

cmd_ctx::CmdError invalid_image_error() {
  return {"invalid_argument", "截图需为 PNG 或 JPEG，且不超过 8 MiB", "feedback_invalid_image"};
}

std::expected<std::vector<std::uint8_t>, cmd_ctx::CmdError> decode_image_data_url(std::string_view text) {
  std::string_view payload = text::trim_unicode(text);
  if (auto at = payload.find(";base64,"); at != std::string_view::npos) payload.remove_prefix(at + 8);
  if (payload.size() > kMaxImagePayloadChars || payload.size() % 4 != 0) {
    return std::unexpected(invalid_image_error());
  }
  std::size_t pads = 0;
  while (pads < 2 && pads < payload.size() && payload[payload.size() - 1 - pads] == '=') ++pads;
  std::string_view body = payload.substr(0, payload.size() - pads);
  // A lone final character, stray padding or non-zero spare bits fail here.
  auto decoded = text::decode_base64_unpadded(body, text::Base64Alphabet::standard, true);
  if (!decoded) return std::unexpected(invalid_image_error());
  return std::vector<std::uint8_t>(decoded->begin(), decoded->end());
}

std::expected<PreparedImage, cmd_ctx::CmdError> prepare_feedback_image(std::span<const std::uint8_t> bytes) {
  auto input = [&](Format f) { return PreparedImage{{bytes.begin(), bytes.end()}, std::string(mime_of(f))}; };
  if (bytes.empty() || bytes.size() > kMaxImageBytes) return std::unexpected(invalid_image_error());
  const Format f = format_of(bytes);
  if (f == Format::other) return std::unexpected(invalid_image_error());
  auto header = header_of(f, bytes);
  if (!header || header->width == 0 || header->height == 0) return std::unexpected(invalid_image_error());
  const std::uint32_t longer = std::max(header->width, header->height);
  if (longer > kMaxFeedbackSide) return std::unexpected(invalid_image_error());
  if (longer <= kKeptFeedbackSide && bytes.size() <= kKeptFeedbackBytes) return input(f);
  if (std::uint64_t{header->width} * header->height * 4 > kFeedbackDecodeMemory) {
    return std::unexpected(invalid_image_error());
  }
  auto image = decode(f, bytes);
  if (!image) return std::unexpected(invalid_image_error());
  const bool resize = longer > kKeptFeedbackSide;
  if (resize) {
    const double scale = std::min(static_cast<double>(kKeptFeedbackSide) / image->width,
                                  static_cast<double>(kKeptFeedbackSide) / image->height);
    auto side = [&](std::uint32_t s) { return static_cast<std::uint32_t>(std::max(1.0, std::round(s * scale))); };
    const std::uint32_t w = side(image->width), h = side(image->height);
    *image = resample_axis(resample_axis(*image, w, true), h, false);
    if (f == Format::png) {
      auto png = png_encode(*image);
      if (!png) return std::unexpected(invalid_image_error());
      if (png->size() <= kKeptFeedbackBytes) return PreparedImage{std::move(*png), "image/png"};
    }
  }
  auto jpeg = jpeg_encode(to_rgb(std::move(*image)), kFeedbackJpegQuality);
  if (!jpeg) return std::unexpected(invalid_image_error());
  if (resize || jpeg->size() < bytes.size()) return PreparedImage{std::move(*jpeg), "image/jpeg"};
  return input(f);
}

std::optional<std::string> image_data_url(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxImageBytes) return std::nullopt;
  const Format f = format_of(bytes);
  if (f == Format::other) return std::nullopt;
  auto header = header_of(f, bytes);
  if (!header || header->width > kMaxShareSide || header->height > kMaxShareSide) return std::nullopt;
  if (std::uint64_t{header->width} * header->height * 4 > kShareDecodeMemory) return std::nullopt;
  if (f == Format::png && png_is_animated(bytes)) return std::nullopt;
  if (!decode(f, bytes)) return std::nullopt;
  std::string out = "data:" + std::string(mime_of(f)) + ";base64,";
  text::append_base64(out, bytes);
  return out;
}

}  // namespace sorvane::tracking
