#pragma once
// What a walk of a managed screenshot root saw.

#include <cstdint>
#include <filesystem>
#include <vector>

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

}  // namespace sorvane::tracking
