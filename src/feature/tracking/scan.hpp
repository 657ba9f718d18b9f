#pragma once
// What a walk of a managed screenshot root saw.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "feature/tracking/managed_root.hpp"

namespace sorvane::tracking {

enum class ScreenshotEntryKind : std::uint8_t { image, thumbnail, other_file, directory, link };

struct ScreenshotScanEntry {
  std::filesystem::path relative_path;
  unsigned __int128 modified_ns = 0;
  std::uint64_t size = 0;
  ScreenshotEntryKind kind = ScreenshotEntryKind::other_file;
};

struct ScreenshotScan {
  std::vector<ScreenshotScanEntry> files;            // images and thumbnails
  std::vector<ScreenshotScanEntry> unknown_entries;  // everything else
  std::uint64_t total_bytes = 0;                     // of `files`, saturating
};

struct ResolvedScreenshotFile {
  std::filesystem::path file_path;
  std::string date_folder;
  ScreenshotScanEntry planned;
  std::uint64_t taken_at_ms = 0;
  bool is_thumbnail = false;
};

struct DeletedScreenshots {
  std::uint64_t deleted_files = 0;
  std::uint64_t freed_bytes = 0;
};

// Two levels (the root, then each date folder), links never followed; the
// marker is never listed. Blocking.
Result<ScreenshotScan> scan_screenshot_root(const ManagedRoot& root);
bool scan_entries_equal(const std::vector<ScreenshotScanEntry>& a, const std::vector<ScreenshotScanEntry>& b);

// Deletes the scan's `files` once every one of them still is what the scan
// saw, then the date folders they emptied. The caller holds the storage
// exclusively and has matched the scan against the confirmed one. Blocking.
Result<DeletedScreenshots> delete_planned_screenshots(const ManagedRoot& root, const ScreenshotScan& scan);
Result<ResolvedScreenshotFile> resolve_planned_screenshot(const ManagedRoot& root, const ScreenshotScanEntry& entry);
Result<void> recheck_planned_screenshot(const std::filesystem::path& file, const ScreenshotScanEntry& planned);

}  // namespace sorvane::tracking
