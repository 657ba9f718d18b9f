#include "feature/social/share/avatar_image.hpp"
#include "kernel/text/base64.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace sorvane::social::share {

namespace {

constexpr std::size_t kMinBytes = 8;
constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
constexpr std::uint32_t kMaxSide = 2048;
constexpr std::size_t kDecoderMemory = 64 * 1024 * 1024;
// Widest row libpng can hand out within the side limit: 16-bit RGBA.
constexpr std::size_t kMaxRowBytes = kMaxSide * 8;

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

enum class Verdict { header_invalid, shape_invalid, decode_failed, ok };

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool chunk_is(const std::uint8_t* type, std::string_view name) { return std::memcmp(type, name.data(), 4) == 0; }

// Only called once libpng has read every chunk before the image data, so the
// chunk walk stays on chunk boundaries.
bool declares_animation(std::span<const std::uint8_t> bytes) {
  std::size_t pos = kSignature.size();
  while (bytes.size() - pos >= 8) {
    const std::uint8_t* type = bytes.data() + pos + 4;
    if (chunk_is(type, "IDAT")) return false;
    if (chunk_is(type, "acTL")) return true;
    std::size_t length = be32(bytes.data() + pos);
    if (length > bytes.size() - pos - 8) return false;
    if (bytes.size() - pos - 8 - length < 4) return false;
    pos += 8 + length + 4;
  }
  return false;
}

// libpng refuses a zero side as a malformed header; here it is a wrong
// shape, told apart from a header that is malformed otherwise. True when the
// first chunk is a sound header except for a side of 0.
bool header_declares_no_pixels(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kIhdrEnd = 8 + 8 + 13 + 4;
  if (bytes.size() < kIhdrEnd) return false;
  const std::uint8_t* chunk = bytes.data() + 8;
  if (be32(chunk) != 13 || !chunk_is(chunk + 4, "IHDR")) return false;
  if (png_uint_32(crc32(0, chunk + 4, 4 + 13)) != be32(chunk + 8 + 13)) return false;
  const std::uint8_t* d = chunk + 8;
  std::uint32_t width = be32(d), height = be32(d + 4);
  if (width != 0 && height != 0) return false;
  if (width > kMaxSide || height > kMaxSide) return false;
  std::uint8_t depth = d[8], colour = d[9];
  bool depth_ok = false;
  switch (colour) {
    case 0: depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2: case 4: case 6: depth_ok = depth == 8 || depth == 16; break;
    default: break;
  }
  return depth_ok && d[10] == 0 && d[11] == 0 && d[12] <= 1;
}

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

// Every allocation of the decoder counts against its budget.
struct Budget {
  std::size_t used = 0;
};

constexpr std::size_t kAllocHeader = alignof(std::max_align_t);

png_voidp budget_malloc(png_structp png, png_alloc_size_t size) {
  auto* budget = static_cast<Budget*>(png_get_mem_ptr(png));
  if (size > kDecoderMemory - budget->used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kAllocHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  return block + kAllocHeader;
}

void budget_free(png_structp png, png_voidp p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kAllocHeader;
  png_alloc_size_t size;
  std::memcpy(&size, block, sizeof size);
  static_cast<Budget*>(png_get_mem_ptr(png))->used -= size;
  std::free(block);
}

// The callbacks below leave by longjmp: nothing in them may need a destructor.
void read_source(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (length > src->bytes.size() - src->pos) png_error(png, "truncated");
  std::memcpy(out, src->bytes.data() + src->pos, length);
  src->pos += length;
}

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void on_warning(png_structp, png_const_charp) {}

// libpng returns here by longjmp on any error: no local may need a destructor.
Verdict run_decoder(png_structp png, png_infop info, std::span<const std::uint8_t> bytes, png_bytep row) {
  volatile Verdict failure = Verdict::header_invalid;
  if (setjmp(png_jmpbuf(png))) return failure;

  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, kDecoderMemory);
  png_read_info(png, info);
  if (png_get_image_width(png, info) == 0 || png_get_image_height(png, info) == 0 || declares_animation(bytes)) {
    return Verdict::shape_invalid;
  }

  failure = Verdict::decode_failed;
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) > kMaxRowBytes) return Verdict::decode_failed;
  png_uint_32 height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
  }
  return Verdict::ok;
}

Verdict check_png(std::span<const std::uint8_t> bytes) {
  if (header_declares_no_pixels(bytes)) return Verdict::shape_invalid;
  Budget budget;
  Source source{bytes, kSignature.size()};
  std::vector<png_byte> row(kMaxRowBytes);
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning, &budget,
                                             budget_malloc, budget_free);
  if (png == nullptr) return Verdict::header_invalid;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Verdict::header_invalid;
  }
  png_set_read_fn(png, &source, read_source);
  png_set_sig_bytes(png, static_cast<int>(kSignature.size()));
  Verdict verdict = run_decoder(png, info, bytes, row.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return verdict;
}


}  // namespace

std::expected<std::string, cmd_ctx::CmdError> avatar_png_data_url(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMinBytes || bytes.size() > kMaxBytes ||
      !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    return std::unexpected(cmd_ctx::cmd_error_invalid_argument("头像不是有效的 PNG 文件"));
  }
  switch (check_png(bytes)) {
    case Verdict::header_invalid:
      return std::unexpected(cmd_ctx::cmd_error_invalid_argument("头像 PNG 无效"));
    case Verdict::shape_invalid:
      return std::unexpected(cmd_ctx::cmd_error_invalid_argument("头像尺寸或动画格式无效"));
    case Verdict::decode_failed:
      return std::unexpected(cmd_ctx::cmd_error_invalid_argument("头像解码失败"));
    case Verdict::ok:
      break;
  }
  constexpr std::string_view prefix = "data:image/png;base64,";
  std::string url;
  url.reserve(prefix.size() + (bytes.size() + 2) / 3 * 4);
  url += prefix;
  text::append_base64(url, bytes);
  return url;
}

}  // namespace sorvane::social::share
