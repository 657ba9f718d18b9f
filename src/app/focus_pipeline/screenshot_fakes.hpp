#pragma once
// A stand-in for the desktop's capture: it encodes a small grey frame with
// libjpeg-turbo (or fails as told, or waits for the test).

#include <jpeglib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "app/focus_pipeline/screenshots.hpp"

namespace sorvane::focus_pipeline::fakes {

// A grey frame of `side` x `side` pixels as JPEG bytes.
inline std::vector<std::uint8_t> jpeg_of(int side, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(side);
  cinfo.image_height = static_cast<JDIMENSION>(side);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(side) * 3, 128);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

class JpegCapture final : public ScreenshotCapture {
 public:
  std::optional<ScreenshotError> fail;
  std::atomic<int> captures{0};

  // Makes the next capture wait until release() (the test waits for it to
  // have started with wait_started()).
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
    started_ = false;
  }
  void wait_started() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }

  std::expected<ScreenshotFrame, ScreenshotError> capture_foreground_frame(std::uint32_t) override {
    ++captures;
    {
      std::unique_lock lock(mutex_);
      started_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_; });
    }
    if (fail) return std::unexpected(*fail);
    return ScreenshotFrame{jpeg_of(64, 78), jpeg_of(16, 55)};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool started_ = false;
};

}  // namespace sorvane::focus_pipeline::fakes
