#pragma once
// Where a benchmark keeps its database files: SORVANE_BENCH_DIR, else
// /dev/shm when it exists (so the disk does not dominate what is measured),
// else the system temporary folder.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <stdlib.h>

namespace sorvane::bench {

inline std::filesystem::path bench_files_root() {
  if (const char* dir = std::getenv("SORVANE_BENCH_DIR")) return dir;
  if (std::filesystem::is_directory("/dev/shm")) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// A new folder named `prefix` plus a unique ending under that root; empty
// when none could be made.
inline std::filesystem::path make_bench_folder(std::string_view prefix) {
  std::string pattern = (bench_files_root() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Removes the folder when the benchmark leaves, by any return.
struct RemovedAtExit {
  std::filesystem::path path;
  explicit RemovedAtExit(std::filesystem::path p) : path(std::move(p)) {}
  RemovedAtExit(const RemovedAtExit&) = delete;
  RemovedAtExit& operator=(const RemovedAtExit&) = delete;
  ~RemovedAtExit() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace sorvane::bench
