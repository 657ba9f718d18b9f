#pragma once
// The focus pipeline's capture and file writer on a real desktop: the
// window in front rendered by the platform and encoded twice (the viewer
// image and its smaller preview), and the two files written into a date
// folder of the managed screenshot folder without ever replacing a file or
// following a link.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/focus_pipeline/screenshots.hpp"
#include "platform/focus/focus_platform.hpp"

namespace sorvane::focus {

using focus_pipeline::ScreenshotError;
using focus_pipeline::ScreenshotFrame;

enum class ScreenshotFileKind : std::uint8_t { viewer, preview, invalid };
struct ScreenshotFileName {
  std::uint64_t taken_at_ms = 0;
  ScreenshotFileKind kind = ScreenshotFileKind::invalid;
  bool operator==(const ScreenshotFileName&) const = default;
};

// "<ms>.jpg" or "<ms>.thumb.jpg", the time in plain decimal (no sign, no
// leading zero but for "0") that fits 64 bits; anything else is invalid.
ScreenshotFileName parse_screenshot_file_name(std::string_view name);

// The platform's failure as the pipeline's.
ScreenshotError pipeline_error(const platform::focus::ScreenshotError& e);

// Viewer (side 1920, quality 78, 2 MiB) and preview (480, 55, 128 KiB) of
// one captured picture; the first failure is an Image error.
std::expected<ScreenshotFrame, ScreenshotError> encode_screenshot_pair(const platform::focus::CapturedImage& image);

// Writes the viewer bytes to `target` and the preview beside it as
// "<ms>.thumb.jpg", creating the date folder (one level). Refuses a target
// that is not a viewer name, a date folder that is a link or not a folder,
// and an existing preview; never replaces a file. A failed preview write
// keeps the viewer and only warns. Blocking.
std::expected<void, ScreenshotError> write_screenshot_pair(const std::filesystem::path& target,
                                                           const ScreenshotFrame& frame);

// Removes both files of the target; what is missing is left alone.
void remove_screenshot_pair(const std::filesystem::path& target);

// The day folders ("%Y-%m-%d") a screenshot of this time may lie in, each
// once: the local date, the UTC date, then every UTC date from 12 hours
// before to 14 hours after (another zone's day). Empty past the system
// clock's range.
std::vector<std::string> screenshot_date_candidates(std::uint64_t taken_at_ms);

// Stores a JPEG as the screenshot of `taken_at_ms` under `root`, in the
// local day's folder: true when a viewer of that time is already in one of
// the candidate folders (then nothing is written), false when both files
// were written. Blocking.
std::expected<bool, ScreenshotError> import_screenshot_image(const std::filesystem::path& root,
                                                             std::uint64_t taken_at_ms,
                                                             std::span<const std::uint8_t> bytes);

// The import of the previous version's screenshots, as the pipeline calls it.
focus_pipeline::StoreImportedScreenshot imported_screenshot_store();

// The pipeline's capture: the platform's picture of the window in front,
// encoded. The platform's capture runs one at a time on its own.
class PlatformScreenshotCapture final : public focus_pipeline::ScreenshotCapture {
 public:
  explicit PlatformScreenshotCapture(std::shared_ptr<platform::focus::FocusPlatform> platform)
      : platform_(std::move(platform)) {}
  std::expected<ScreenshotFrame, ScreenshotError> capture_foreground_frame(std::uint32_t trigger_pid) override;

 private:
  std::shared_ptr<platform::focus::FocusPlatform> platform_;
};

// The pipeline's file writer on the local disk.
class DiskScreenshotWriter final : public focus_pipeline::ScreenshotFileWriter {
 public:
  std::expected<void, ScreenshotError> write_screenshot_files(const std::filesystem::path& target,
                                                             const ScreenshotFrame& frame) override {
    return write_screenshot_pair(target, frame);
  }
  void remove_screenshot_files(const std::filesystem::path& target) override { remove_screenshot_pair(target); }
};

}  // namespace sorvane::focus
