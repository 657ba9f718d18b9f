#include "app/focus_pipeline/screenshot_files.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <utility>

#include "kernel/fs/regular_file.hpp"
#include "kernel/json/debug.hpp"

namespace sorvane::focus_pipeline {

namespace stdfs = std::filesystem;

std::string ScreenshotError::debug() const {
  std::string quoted;
  json::append_debug_quoted(quoted, text);
  switch (kind) {
    case Kind::NoScreen: return "NoScreen";
    case Kind::Io: return json::debug_tuple("Io", quoted);
    case Kind::UnsafePath: return json::debug_tuple("UnsafePath", quoted);
    case Kind::Capture: return json::debug_tuple("Capture", quoted);
    case Kind::Image: return json::debug_tuple("Image", quoted);
    case Kind::Join: return "Join";
  }
  return "Join";
}

std::uint64_t screenshot_millis(SystemTime captured_at) {
  const auto since = captured_at.time_since_epoch();
  if (since < decltype(since)::zero()) return 0;
  // In nanoseconds the clock reaches about 2262, well inside 2^64 ms.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

stdfs::path screenshot_file_path(const stdfs::path& root, SystemTime captured_at, const date::time_zone* zone) {
  if (zone == nullptr) zone = date::current_zone();
  const auto local = zone->to_local(std::chrono::floor<std::chrono::seconds>(captured_at));
  const std::string day = date::format("%Y-%m-%d", date::floor<date::days>(local));
  return root / day / (std::to_string(screenshot_millis(captured_at)) + ".jpg");
}

namespace {

// Whether `candidate`, its folder resolved, lies inside `root`.
bool inside(const stdfs::path& candidate, const stdfs::path& root) {
  std::error_code ec;
  const stdfs::path real_root = stdfs::canonical(root, ec);
  if (ec) return false;
  const stdfs::path folder = stdfs::canonical(candidate.parent_path(), ec);
  if (ec) return false;
  auto r = real_root.begin();
  auto f = folder.begin();
  for (; r != real_root.end(); ++r, ++f) {
    if (f == folder.end() || *r != *f) return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> read_candidate(const stdfs::path& path, const stdfs::path& root) {
  if (path.empty() || !inside(path, root)) return std::nullopt;
  // Not following a link at the name, and a plain file only.
  auto opened = fs::open_regular_file(path, O_RDONLY | O_NOFOLLOW);
  if (!opened) return std::nullopt;
  const int fd = *opened;
  struct stat st {};
  std::optional<std::vector<std::uint8_t>> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxLegacyScreenshotBytes) {
    // At most one byte more than allowed: enough to see a file that grew
    // past the limit since fstat.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    std::uint8_t chunk[65536];
    bool failed = false;
    for (;;) {
      const std::size_t room = kMaxLegacyScreenshotBytes + 1 - bytes.size();
      if (room == 0) {
        failed = true;
        break;
      }
      const ssize_t n = ::read(fd, chunk, std::min(room, sizeof chunk));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (!failed && bytes.size() <= kMaxLegacyScreenshotBytes) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_legacy_screenshot_source(const stdfs::path& primary,
                                                                       const stdfs::path& fallback,
                                                                       const stdfs::path& legacy_root) {
  if (auto bytes = read_candidate(primary, legacy_root)) return bytes;
  return read_candidate(fallback, legacy_root);
}

std::expected<ImportOutcome, ScreenshotError> import_legacy_screenshot_file(LegacyScreenshotJob job,
                                                                           const StoreImportedScreenshot& store) {
  auto bytes = read_legacy_screenshot_source(job.primary, job.fallback, job.legacy_root);
  if (!bytes) return ImportOutcome::SourceMissing;
  return store(job.managed_root, job.captured_at_ms, std::move(*bytes));
}

}  // namespace sorvane::focus_pipeline
