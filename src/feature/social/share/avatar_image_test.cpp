#include "feature/social/share/avatar_image.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvane::social::share {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kNotPng[] = "头像不是有效的 PNG 文件";
constexpr char kBadHeader[] = "头像 PNG 无效";
constexpr char kBadShape[] = "头像尺寸或动画格式无效";
constexpr char kUndecodable[] = "头像解码失败";
constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

struct Picture {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int colour = PNG_COLOR_TYPE_GRAY;
  int depth = 8;
  bool interlaced = false;
  bool noisy = false;
};

void append_out(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

bool write_rows(png_structp png, png_infop info, const Picture& p, png_bytep row, std::size_t row_bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, p.width, p.height, p.depth, p.colour,
               p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  static png_color palette[2] = {{0, 0, 0}, {255, 128, 0}};
  if (p.colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  int passes = png_set_interlace_handling(png);
  std::uint32_t seed = 12345;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < p.height; ++y) {
      for (std::size_t i = 0; i < row_bytes; ++i) {
        seed = seed * 1103515245 + 12345;
        row[i] = p.noisy ? static_cast<png_byte>(seed >> 16) : 0;
      }
      if (p.colour == PNG_COLOR_TYPE_PALETTE && p.depth == 8) {
        for (std::size_t i = 0; i < row_bytes; ++i) row[i] &= 1;
      }
      png_write_row(png, row);
    }
  }
  png_write_end(png, nullptr);
  return true;
}

Bytes encode(const Picture& p) {
  Bytes out;
  int channels = p.colour == PNG_COLOR_TYPE_RGB         ? 3
                 : p.colour == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                 : p.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                         : 1;
  std::size_t row_bytes = (std::size_t{p.width} * channels * p.depth + 7) / 8;
  std::vector<png_byte> row(row_bytes);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_out, nullptr);
  bool ok = write_rows(png, info, p, row.data(), row_bytes);
  png_destroy_write_struct(&png, &info);
  EXPECT_TRUE(ok);
  return out;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

struct Chunk {
  std::string type;
  Bytes data;
};

std::vector<Chunk> split(const Bytes& png) {
  std::vector<Chunk> chunks;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    std::uint32_t length = be32(&png[pos]);
    chunks.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                      Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + length)});
    pos += 12 + length;
  }
  return chunks;
}

// Reassembles with fresh lengths and checksums.
Bytes join(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& c : chunks) {
    put_be32(out, static_cast<std::uint32_t>(c.data.size()));
    std::size_t start = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, &out[start], static_cast<uInt>(out.size() - start))));
  }
  return out;
}

std::size_t index_of(const std::vector<Chunk>& chunks, const std::string& type) {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type == type) return i;
  }
  ADD_FAILURE() << "no " << type;
  return 0;
}

Bytes with_chunk_before(const Bytes& png, const std::string& anchor, Chunk chunk) {
  auto chunks = split(png);
  chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(index_of(chunks, anchor)), std::move(chunk));
  return join(chunks);
}

Chunk animation_control() { return {"acTL", {0, 0, 0, 2, 0, 0, 0, 0}}; }

// A still picture padded with a private ancillary chunk to exactly `size` bytes.
Bytes padded_to(std::size_t size) {
  Bytes png = encode({.width = 4, .height = 4});
  return with_chunk_before(png, "IDAT", {"prVt", Bytes(size - png.size() - 12, 0x5A)});
}

Bytes with_header(const Bytes& png, std::uint32_t width, std::uint32_t height, std::uint8_t depth) {
  auto chunks = split(png);
  Bytes& d = chunks[0].data;
  Bytes fields;
  put_be32(fields, width);
  put_be32(fields, height);
  std::copy(fields.begin(), fields.end(), d.begin());
  d[8] = depth;
  return join(chunks);
}

std::string expected_url(const Bytes& bytes) {
  std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), bytes.data(), static_cast<int>(bytes.size()));
  b64.resize(static_cast<std::size_t>(n));
  return "data:image/png;base64," + b64;
}

TEST(AvatarPngDataUrl, ChecksInOrderAndNamesTheFailingStep) {
  const Bytes small = encode({.width = 3, .height = 2});
  const Bytes noisy = encode({.width = 64, .height = 64, .colour = PNG_COLOR_TYPE_RGB, .noisy = true});

  Bytes idat_cut_short;
  {
    // One image data chunk holding the first half of the stream.
    auto chunks = split(noisy);
    std::size_t first = index_of(chunks, "IDAT");
    while (first + 1 < chunks.size() && chunks[first + 1].type == "IDAT") {
      auto& next = chunks[first + 1].data;
      chunks[first].data.insert(chunks[first].data.end(), next.begin(), next.end());
      chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(first) + 1);
    }
    chunks[first].data.resize(chunks[first].data.size() / 2);
    idat_cut_short = join(chunks);
  }
  Bytes file_cut_in_idat = noisy;
  file_cut_in_idat.resize(noisy.size() / 2);
  Bytes idat_bad_crc = noisy;
  idat_bad_crc[noisy.size() - 12 - 1] ^= 0xFF;  // last byte of the IDAT checksum
  Bytes ihdr_bad_crc = small;
  ihdr_bad_crc[8 + 8 + 13] ^= 0x01;
  Bytes over_limit = padded_to(kMaxBytes);
  over_limit.push_back(0);
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
  const Bytes webp = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};

  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"empty", {}, kNotPng},
      {"seven signature bytes", Bytes(small.begin(), small.begin() + 7), kNotPng},
      {"one byte over 4 MiB", over_limit, kNotPng},
      {"jpeg", jpeg, kNotPng},
      {"webp", webp, kNotPng},
      {"signature only", Bytes(small.begin(), small.begin() + 8), kBadHeader},
      {"header checksum wrong", ihdr_bad_crc, kBadHeader},
      {"2049 wide", encode({.width = 2049, .height = 1}), kBadHeader},
      {"2049 high", encode({.width = 1, .height = 2049}), kBadHeader},
      {"no header first", with_chunk_before(small, "IHDR", {"IDAT", {1, 2, 3}}), kBadHeader},
      {"zero width", with_header(small, 0, 2, 8), kBadShape},
      {"zero height", with_header(small, 3, 0, 8), kBadShape},
      {"zero width, height over limit", with_header(small, 0, 2049, 8), kBadHeader},
      {"zero width, bad depth", with_header(small, 0, 2, 3), kBadHeader},
      {"animated", with_chunk_before(small, "IDAT", animation_control()), kBadShape},
      {"animation control after image data", with_chunk_before(small, "IEND", animation_control()), nullptr},
      {"image data cut short", idat_cut_short, kUndecodable},
      {"file ends inside image data", file_cut_in_idat, kUndecodable},
      {"image data checksum wrong", idat_bad_crc, kUndecodable},
      {"exactly 4 MiB", padded_to(kMaxBytes), nullptr},
      {"2048 x 2048", encode({.width = 2048, .height = 2048, .colour = PNG_COLOR_TYPE_GRAY, .depth = 1}), nullptr},
      {"16-bit rgba interlaced, widest rows",
       encode({.width = 2048, .height = 3, .colour = PNG_COLOR_TYPE_RGB_ALPHA, .depth = 16, .interlaced = true,
               .noisy = true}),
       nullptr},
      {"palette", encode({.width = 5, .height = 5, .colour = PNG_COLOR_TYPE_PALETTE, .depth = 8}), nullptr},
      {"noisy rgb", noisy, nullptr},
  };
  for (const auto& c : cases) {
    auto url = avatar_png_data_url(c.bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(url) << c.name << ": " << url.error().message;
      EXPECT_EQ(*url, expected_url(c.bytes)) << c.name;
    } else {
      ASSERT_FALSE(url) << c.name;
      EXPECT_EQ(url.error().code, "invalid_argument") << c.name;
      EXPECT_EQ(url.error().message, c.error) << c.name;
      EXPECT_EQ(url.error().reason, std::nullopt) << c.name;
    }
  }
}

TEST(AvatarPngDataUrl, UrlDecodesBackToTheInputForEveryPaddingLength) {
  const std::string prefix = "data:image/png;base64,";
  for (std::size_t extra = 0; extra < 3; ++extra) {
    Bytes png = padded_to(100 + extra);
    auto url = avatar_png_data_url(png);
    ASSERT_TRUE(url) << url.error().message;
    ASSERT_TRUE(url->starts_with(prefix));
    std::string b64 = url->substr(prefix.size());
    EXPECT_EQ(b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    Bytes back(b64.size() / 4 * 3);
    int n = EVP_DecodeBlock(back.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                            static_cast<int>(b64.size()));
    ASSERT_GE(n, 0);
    std::size_t pad = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
    EXPECT_EQ(pad, (3 - png.size() % 3) % 3);
    back.resize(static_cast<std::size_t>(n) - pad);
    EXPECT_EQ(back, png);
  }
}

}  // namespace
}  // namespace sorvane::social::share
