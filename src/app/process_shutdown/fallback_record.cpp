#include "app/process_shutdown/fallback_record.hpp"

#include "kernel/fs/atomic_write.hpp"

#include <cstdio>
#include <system_error>

namespace sorvane::process_shutdown {

std::string fallback_record_text(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  return "schema_version=1\nrecorded_at_ms=" + std::to_string(ms) + "\ncode=attempt_persistence_failed\n";
}

void ShutdownFallbackRecorder::write_shutdown_fallback_record(std::chrono::system_clock::time_point now) const {
  std::error_code made;
  std::filesystem::create_directories(path_.parent_path(), made);
  std::string error;
  if (made) {
    error = made.message();
  } else if (auto written = fs::write_file_atomically(path_, fallback_record_text(now)); !written) {
    // Replaced whole: a crash mid-write leaves the previous record, not half
    // of each.
    error = written.error().text();
  }
  if (!error.empty()) std::fprintf(stderr, "Sorvane shutdown fallback diagnostic write failed: %s\n", error.c_str());
}

}  // namespace sorvane::process_shutdown
