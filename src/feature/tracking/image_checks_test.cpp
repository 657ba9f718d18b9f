#include "feature/tracking/image_checks.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <random>

#include "kernel/text/base64.hpp"

namespace sorvane::tracking {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Flat grey, or noise that compresses badly.
std::vector<std::uint8_t> pixels(std::uint32_t w, std::uint32_t h, int channels, bool noise) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * static_cast<std::size_t>(channels), 128);
  if (noise) {
    std::mt19937 gen(7);
    for (auto& b : p) b = static_cast<std::uint8_t>(gen());
  }
  return p;
}

Bytes png_of(std::uint32_t w, std::uint32_t h, bool noise = false) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  const auto p = pixels(w, h, 3, noise);
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, p.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, p.data(), 0, nullptr));
  out.resize(size);
  return out;
}

Bytes jpeg_of(std::uint32_t w, std::uint32_t h, int quality, bool noise = false) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const auto p = pixels(w, h, 3, noise);
  while (cinfo.next_scanline < h) {
    JSAMPROW row = const_cast<std::uint8_t*>(p.data() + std::size_t{w} * 3 * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The same PNG with an animation control chunk after its header chunk.
Bytes animated(Bytes png) {
  const std::uint8_t chunk_data[] = {'a', 'c', 'T', 'L', 0, 0, 0, 1, 0, 0, 0, 0};
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk_data, sizeof chunk_data));
  Bytes chunk = {0, 0, 0, 8};
  chunk.insert(chunk.end(), std::begin(chunk_data), std::end(chunk_data));
  for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> s));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8 + IHDR 25
  return png;
}

std::pair<std::uint32_t, std::uint32_t> size_of(const PreparedImage& img) {
  if (img.mime == "image/png") {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, img.bytes.data(), img.bytes.size()));
    png_image_free(&image);
    return {image.width, image.height};
  }
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, img.bytes.data(), img.bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  std::pair out{cinfo.image_width, cinfo.image_height};
  jpeg_destroy_decompress(&cinfo);
  return out;
}

TEST(ImageDataUrl, PayloadBoundsAndStrictBase64) {
  EXPECT_EQ(*decode_image_data_url(" data:image/png;base64,QUJD\n"), (Bytes{'A', 'B', 'C'}));
  EXPECT_EQ(*decode_image_data_url("QUI="), (Bytes{'A', 'B'}));
  EXPECT_EQ(decode_image_data_url(std::string(kMaxImagePayloadChars, 'A'))->size(), kMaxImagePayloadChars / 4 * 3);
  for (std::string bad : {std::string(kMaxImagePayloadChars + 1, 'A'), std::string("QU\nJD"), std::string("QUI"),
                          std::string("QUJ="), std::string("QR=="), std::string("Q==="), std::string("QU-D")}) {
    auto r = decode_image_data_url(bad.size() > 20 ? bad : "data:x;base64," + bad);
    ASSERT_FALSE(r) << bad.substr(0, 20);
    EXPECT_EQ(r.error(), invalid_image_error());
  }
  EXPECT_EQ(invalid_image_error().reason, "feedback_invalid_image");
}

TEST(FeedbackImage, SmallOnesPassLargeOnesShrinkOthersAreRefused) {
  const Bytes tiny = png_of(1, 1);
  auto kept = prepare_feedback_image(tiny);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->bytes, tiny);
  EXPECT_EQ(kept->mime, "image/png");

  struct Case {
    Bytes input;
    std::string mime;
    std::pair<std::uint32_t, std::uint32_t> size;
  } resized[] = {{png_of(3000, 1000), "image/png", {2560, 853}},
                 {png_of(3000, 600, true), "image/jpeg", {2560, 512}},
                 {jpeg_of(3000, 1000, 90), "image/jpeg", {2560, 853}}};
  for (const Case& c : resized) {
    auto r = prepare_feedback_image(c.input);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mime, c.mime);
    EXPECT_EQ(size_of(*r), c.size);
  }

  // Above 1.5 MiB within the side limit: re-encoded only when that is smaller.
  const Bytes rough = jpeg_of(1000, 1000, 100, true);
  ASSERT_GT(rough.size(), kKeptFeedbackBytes);
  auto smaller = prepare_feedback_image(rough);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller->mime, "image/jpeg");
  EXPECT_LT(smaller->bytes.size(), rough.size());
  const Bytes low = jpeg_of(2200, 2200, 50, true);
  ASSERT_GT(low.size(), kKeptFeedbackBytes);
  EXPECT_EQ(prepare_feedback_image(low)->bytes, low);

  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  Bytes cut = png_of(4, 4);
  cut.resize(20);
  for (const Bytes& bad : {png_of(16385, 1), gif, cut, Bytes{}}) {
    EXPECT_EQ(prepare_feedback_image(bad).error(), invalid_image_error());
  }
  EXPECT_TRUE(prepare_feedback_image(png_of(16384, 1)));
}

TEST(ShareImage, OnlySmallStillImagesBecomeDataUrls) {
  const Bytes tiny = png_of(1, 1);
  EXPECT_EQ(*image_data_url(tiny), "data:image/png;base64," +
                                       text::encode_base64(std::string_view(reinterpret_cast<const char*>(tiny.data()),
                                                                            tiny.size())));
  EXPECT_TRUE(image_data_url(jpeg_of(2048, 16, 80))->starts_with("data:image/jpeg;base64,"));
  const Bytes moving = animated(png_of(4, 4));
  EXPECT_TRUE(prepare_feedback_image(moving));
  EXPECT_FALSE(image_data_url(moving));
  EXPECT_FALSE(image_data_url(png_of(2049, 1)));
  EXPECT_FALSE(image_data_url(Bytes{}));
  EXPECT_FALSE(image_data_url(Bytes{'G', 'I', 'F', '8', '9', 'a'}));
}

}  // namespace
}  // namespace sorvane::tracking
