#pragma once
// Where a screenshot lives in the managed screenshot folder: a folder per
// local calendar day ("%Y-%m-%d") and a file named by the capture time in
// Unix milliseconds, its thumbnail beside it. A capture and an import of the
// same millisecond get the same name. Also the reading of the previous
// version's screenshot files for the import.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/focus_pipeline/screenshot_error.hpp"

namespace date {
class time_zone;
}

namespace sorvane::focus_pipeline {

using SystemTime = std::chrono::system_clock::time_point;

// The capture time in whole milliseconds since the epoch, saturating: 0
// before the epoch, 2^64 - 1 when it does not fit.
std::uint64_t screenshot_millis(SystemTime captured_at);

// root / local date / millis ".jpg", the date in `zone` (the machine's by
// default). Pure, never fails.
std::filesystem::path screenshot_file_path(const std::filesystem::path& root, SystemTime captured_at,
                                           const date::time_zone* zone = nullptr);

// The largest file the reader takes: 32 MiB.
inline constexpr std::uint64_t kMaxLegacyScreenshotBytes = 32u << 20;

// The bytes of the first candidate that is a plain file (no link, opened
// without following one) of at most 32 MiB inside `legacy_root`, or nothing.
// Why a candidate was passed over is not reported.
std::optional<std::vector<std::uint8_t>> read_legacy_screenshot_source(const std::filesystem::path& primary,
                                                                       const std::filesystem::path& fallback,
                                                                       const std::filesystem::path& legacy_root);

// One old screenshot to import.
struct LegacyScreenshotJob {
  std::filesystem::path primary;
  std::filesystem::path fallback;
  // Candidates outside it count as missing.
  std::filesystem::path legacy_root;
  std::filesystem::path managed_root;
  std::uint64_t captured_at_ms = 0;
};

enum class ImportOutcome : std::uint8_t { Imported = 0, AlreadyPresent = 1, SourceMissing = 2 };

// The store of imported screenshots (the focus tracker's): decodes the old
// image, encodes the full image and the thumbnail and writes them where
// screenshot_file_path puts this millisecond. Blocking.
using StoreImportedScreenshot = std::function<std::expected<ImportOutcome, ScreenshotError>(
    const std::filesystem::path& managed_root, std::uint64_t captured_at_ms, std::vector<std::uint8_t> bytes)>;

// Blocking: one job of the import, run on the blocking pool.
std::expected<ImportOutcome, ScreenshotError> import_legacy_screenshot_file(LegacyScreenshotJob job,
                                                                           const StoreImportedScreenshot& store);

}  // namespace sorvane::focus_pipeline
