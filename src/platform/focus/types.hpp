#pragma once
// What the focus tracker learns from the desktop: the foreground window and
// its process, the user's idle time, and the pixels of the window in front.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform::focus {

using Pid = std::uint32_t;
using WindowId = std::uint64_t;

// The window in front and the process it is attributed to.
struct ForegroundFacts {
  WindowId window = 0;
  Pid process_id = 0;         // the process the window is attributed to
  Pid window_process_id = 0;  // the process that owns the window
  std::string title;          // UTF-8, at most 1024 UTF-16 units; empty when it has none
  bool operator==(const ForegroundFacts&) const = default;
};

// One reading of the desktop.
struct DesktopSample {
  std::optional<ForegroundFacts> foreground;  // none: no foreground window
  std::optional<std::uint32_t> idle_ms;       // the server's time since user input; none when unknown
  bool operator==(const DesktopSample&) const = default;
};

// The failure of a screenshot: none in front, a skip with its reason, or a
// file or image failure with the system's or the codec's text.
struct ScreenshotError {
  enum class Kind : std::uint8_t { no_foreground_window, io, invalid_target, skipped, image };
  Kind kind = Kind::skipped;
  std::string text;
  bool operator==(const ScreenshotError&) const = default;
  static ScreenshotError skipped(std::string text) { return {Kind::skipped, std::move(text)}; }
};

// Skip reasons; each ends in "，本次截图已跳过".
namespace skip_text {
inline constexpr std::string_view unknown_process = "无法确认当前前台窗口进程，本次截图已跳过";
inline constexpr std::string_view no_trigger = "截图请求没有有效的触发进程，本次截图已跳过";
inline constexpr std::string_view own_window = "前台窗口属于 Sorvane 自身，本次截图已跳过";
inline constexpr std::string_view switched = "前台应用已在请求后切换，本次截图已跳过";
inline constexpr std::string_view not_capturable = "无法精确匹配可捕获的前台窗口，本次截图已跳过";
inline constexpr std::string_view no_position = "无法读取前台窗口位置，本次截图已跳过";
inline constexpr std::string_view empty_window = "前台窗口尺寸为空，本次截图已跳过";
inline constexpr std::string_view too_large = "前台窗口超出截图尺寸上限，本次截图已跳过";
inline constexpr std::string_view no_buffer = "无法分配截图缓冲区，本次截图已跳过";
inline constexpr std::string_view capture_failed = "前台窗口捕获失败，本次截图已跳过";
inline constexpr std::string_view conversion_failed = "前台窗口像素转换失败，本次截图已跳过";
}  // namespace skip_text

// 8-bit RGBA, rows top to bottom without padding, alpha 255.
struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Where the screenshot lies in the rendered bitmap.
struct CaptureGeometry {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t pixel_width = 0, pixel_height = 0;
  bool operator==(const CaptureGeometry&) const = default;
};

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct Size {
  std::uint32_t width = 0, height = 0;
};

// The crop of a window rectangle within its bitmap: the bitmap size hint
// replaces the window's size when it is a true rescale of it, and the
// visible frame bounds clip it. Fails with the empty-window or the
// size-limit skip (7680 × 4320 either way round).
std::optional<ScreenshotError> capture_geometry(Rect window, std::optional<Size> hint, std::optional<Rect> frame,
                                                CaptureGeometry& out);

// The crop of a 32-bit BGRX bitmap of pixel_width × pixel_height as RGBA;
// none when the crop does not lie inside the buffer.
std::optional<CapturedImage> crop_bgrx(const std::uint8_t* data, std::size_t size, const CaptureGeometry& g);

}  // namespace sorvane::platform::focus
