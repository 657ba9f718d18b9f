#pragma once
// The record the update shutdown leaves when it cannot persist its own
// record of an update attempt: three lines, the latest record only.

#include <chrono>
#include <filesystem>
#include <string>

namespace sorvane::process_shutdown {

inline constexpr std::string_view kFallbackRecordName = "update-shutdown-fallback.log";

// "schema_version=1", "recorded_at_ms=<unix ms, 0 before 1970>",
// "code=attempt_persistence_failed", each ended by a line feed.
std::string fallback_record_text(std::chrono::system_clock::time_point now);

class ShutdownFallbackRecorder {
 public:
  explicit ShutdownFallbackRecorder(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // Creates the folder, then replaces the file whole; a failure is one line
  // on standard error and nothing else. Any thread.
  void write_shutdown_fallback_record(std::chrono::system_clock::time_point now) const;

 private:
  std::filesystem::path path_;
};

}  // namespace sorvane::process_shutdown
