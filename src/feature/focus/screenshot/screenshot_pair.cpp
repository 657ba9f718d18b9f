#include "feature/focus/screenshot/screenshot_pair.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <ctime>

#include <algorithm>

#include "feature/focus/screenshot/file_io.hpp"
#include "feature/focus/screenshot/jpeg_limit.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::focus {

namespace {

using file_io::errno_text;
using file_io::Fd;
using Kind = ScreenshotError::Kind;

constexpr std::string_view kTarget = "sorvane_client_lib::focus::screenshot";

ScreenshotError unsafe(std::string text) { return {Kind::UnsafePath, std::move(text)}; }
ScreenshotError io(int e) { return {Kind::Io, errno_text(e)}; }

// A new file in `dir`, never replacing one; a failed write or flush
// leaves nothing behind. 0 or the errno.
int write_new_file(int dir, const std::string& name, std::span<const std::uint8_t> bytes) {
  Fd file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return errno;
  int e = file_io::write_all(file.get(), bytes);
  if (e == 0 && ::fsync(file.get()) != 0) e = errno;
  if (e == 0 && ::close(file.release()) != 0) e = errno;
  if (e != 0) ::unlinkat(dir, name.c_str(), 0);
  return e;
}

std::string preview_name(std::uint64_t ms) { return std::to_string(ms) + ".thumb.jpg"; }

// The system clock's range (until 2262 in nanoseconds) holds the time.
bool representable(std::uint64_t ms) {
  using namespace std::chrono;
  return ms <= static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::duration::max()).count());
}

}  // namespace

ScreenshotFileName parse_screenshot_file_name(std::string_view name) {
  if (!text::is_utf8(name)) return {};
  ScreenshotFileKind kind = ScreenshotFileKind::invalid;
  std::string_view stem;
  if (name.ends_with(".thumb.jpg")) {
    kind = ScreenshotFileKind::preview;
    stem = name.substr(0, name.size() - 10);
  } else if (name.ends_with(".jpg")) {
    kind = ScreenshotFileKind::viewer;
    stem = name.substr(0, name.size() - 4);
  } else {
    return {};
  }
  if (stem.empty() || (stem.size() > 1 && stem.front() == '0')) return {};
  for (char c : stem) {
    if (c < '0' || c > '9') return {};
  }
  std::uint64_t ms = 0;
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), ms);
  if (ec != std::errc{} || end != stem.data() + stem.size()) return {};
  return {ms, kind};
}

ScreenshotError pipeline_error(const platform::focus::ScreenshotError& e) {
  using P = platform::focus::ScreenshotError::Kind;
  switch (e.kind) {
    case P::no_foreground_window: return {Kind::NoScreen, {}};
    case P::io: return {Kind::Io, e.text};
    case P::invalid_target: return {Kind::UnsafePath, e.text};
    case P::skipped: return {Kind::Capture, e.text};
    case P::image: return {Kind::Image, e.text};
  }
  return {Kind::Capture, e.text};
}

std::expected<ScreenshotFrame, ScreenshotError> encode_screenshot_pair(const platform::focus::CapturedImage& image) {
  const RgbaView view{image.width, image.height, image.rgba};
  auto viewer = encode_jpeg_within_limit(view, 1920, 78, 2'097'152);
  if (!viewer) return std::unexpected(ScreenshotError{Kind::Image, std::move(viewer.error())});
  auto preview = encode_jpeg_within_limit(view, 480, 55, 131'072);
  if (!preview) return std::unexpected(ScreenshotError{Kind::Image, std::move(preview.error())});
  return ScreenshotFrame{std::move(viewer->bytes), std::move(preview->bytes)};
}

std::expected<void, ScreenshotError> write_screenshot_pair(const std::filesystem::path& target,
                                                           const ScreenshotFrame& frame) {
  const std::string name = target.filename().string();
  if (name.empty()) return std::unexpected(unsafe("截图目标文件名缺失"));
  const ScreenshotFileName parsed = parse_screenshot_file_name(name);
  if (parsed.kind == ScreenshotFileKind::invalid) return std::unexpected(unsafe("截图目标文件名不合法"));
  if (parsed.kind == ScreenshotFileKind::preview) return std::unexpected(unsafe("截图主目标不是 viewer 文件"));
  const std::filesystem::path parent = target.parent_path();
  if (parent.empty()) return std::unexpected(unsafe("截图目标缺少日期目录"));
  // One level only: the screenshot root must be there already.
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(io(errno));
  // Everything below goes through the folder opened without following a
  // link, so it cannot be swapped for one meanwhile.
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(unsafe("日期目录不是常规目录: " + parent.string()));
    return std::unexpected(io(errno));
  }
  const std::string preview = preview_name(parsed.taken_at_ms);
  struct stat st {};
  if (::fstatat(dir.get(), preview.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::unexpected(unsafe("截图缩略图目标已存在: " + (parent / preview).string()));
  }
  if (errno != ENOENT) return std::unexpected(io(errno));
  if (const int e = write_new_file(dir.get(), name, frame.full)) return std::unexpected(io(e));
  if (const int e = write_new_file(dir.get(), preview, frame.thumbnail)) {
    SLOG_WARN(kTarget, "focus: 截图缩略图写入失败，查看图仍保留", {"error", errno_text(e)});
  }
  return {};
}

void remove_screenshot_pair(const std::filesystem::path& target) {
  const ScreenshotFileName parsed = parse_screenshot_file_name(target.filename().string());
  if (parsed.kind != ScreenshotFileKind::viewer) return;
  Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return;
  ::unlinkat(dir.get(), target.filename().c_str(), 0);
  ::unlinkat(dir.get(), preview_name(parsed.taken_at_ms).c_str(), 0);
}

std::vector<std::string> screenshot_date_candidates(std::uint64_t taken_at_ms) {
  if (!representable(taken_at_ms)) return {};
  std::vector<std::string> out;
  auto add = [&](std::string day) {
    if (std::find(out.begin(), out.end(), day) == out.end()) out.push_back(std::move(day));
  };
  // The same local date as the capture's path.
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(taken_at_ms));
  add(focus_pipeline::screenshot_file_path("/", at).parent_path().filename().string());
  auto utc_day = [](std::int64_t ms) {
    const std::time_t secs = static_cast<std::time_t>((ms < 0 ? ms - 999 : ms) / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  const auto ms = static_cast<std::int64_t>(taken_at_ms);
  add(utc_day(ms));
  constexpr std::int64_t kHour = 3'600'000, kDay = 24 * kHour;
  const std::int64_t last = ms + 14 * kHour - 1;
  for (std::int64_t t = ms - 12 * kHour;; t += kDay) {
    add(utc_day(std::min(t, last)));
    if (t >= last) break;
  }
  return out;
}

std::expected<bool, ScreenshotError> import_screenshot_image(const std::filesystem::path& root,
                                                             std::uint64_t taken_at_ms,
                                                             std::span<const std::uint8_t> bytes) {
  if (!representable(taken_at_ms)) return std::unexpected(unsafe("截图目标文件名不合法"));
  const std::string viewer = std::to_string(taken_at_ms) + ".jpg";
  for (const std::string& day : screenshot_date_candidates(taken_at_ms)) {
    struct stat st {};
    if (::lstat((root / day / viewer).c_str(), &st) == 0) return true;
    if (errno != ENOENT) return std::unexpected(io(errno));
  }
  auto image = decode_jpeg(bytes);
  if (!image) return std::unexpected(ScreenshotError{Kind::Image, std::move(image.error())});
  auto pair = encode_screenshot_pair({image->width, image->height, std::move(image->pixels)});
  if (!pair) return std::unexpected(std::move(pair.error()));
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(taken_at_ms));
  if (auto written = write_screenshot_pair(focus_pipeline::screenshot_file_path(root, at), *pair); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return false;
}

focus_pipeline::StoreImportedScreenshot imported_screenshot_store() {
  return [](const std::filesystem::path& root, std::uint64_t taken_at_ms,
            std::vector<std::uint8_t> bytes) -> std::expected<focus_pipeline::ImportOutcome, ScreenshotError> {
    auto present = import_screenshot_image(root, taken_at_ms, bytes);
    if (!present) return std::unexpected(std::move(present.error()));
    return *present ? focus_pipeline::ImportOutcome::AlreadyPresent : focus_pipeline::ImportOutcome::Imported;
  };
}

std::expected<ScreenshotFrame, ScreenshotError> PlatformScreenshotCapture::capture_foreground_frame(
    std::uint32_t trigger_pid) {
  auto image = platform_->capture_foreground(static_cast<platform::focus::Pid>(trigger_pid));
  if (!image) return std::unexpected(pipeline_error(image.error()));
  return encode_screenshot_pair(*image);
}

}  // namespace sorvane::focus
