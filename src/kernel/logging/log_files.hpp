#pragma once
// The log folder: one file per UTC day and the size limit applied at start-up.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "kernel/logging/writer.hpp"

namespace sorvane::logging {

inline constexpr std::string_view kLogFilePrefix = "sorvane-client.log";
inline constexpr std::uintmax_t kLogFolderLimit = 104'857'600;

// "sorvane-client.log.2026-12-16".
std::string log_file_name(std::chrono::sys_days day);

// When the regular files of `folder` whose names begin with the log prefix
// hold more than `limit` bytes together, deletes them in ascending name order
// (oldest date first) until they hold no more. Other entries are neither
// counted nor touched; failures skip the entry (or, when the folder cannot
// be listed, the pruning).
void prune_log_folder(const std::filesystem::path& folder, std::uintmax_t limit = kLogFolderLimit);

// Appends each line to the file of its day (mode 0600), created when
// missing; anything but a regular file in its place is refused. Moves to
// the next day's file when the day advances (a late line of an earlier
// day goes to the file in use). Lines are buffered until flush().
class DailyLogFiles final : public LineOutput {
 public:
  // Creates the folder when missing and opens the file of `today`; the
  // failure is the system's error text.
  static std::expected<std::unique_ptr<DailyLogFiles>, std::string> create(
      const std::filesystem::path& folder, std::chrono::sys_days today);
  ~DailyLogFiles() override;

  void write(std::string_view line, std::chrono::sys_days day) override;
  void flush() override;

 private:
  explicit DailyLogFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
  bool open(std::chrono::sys_days day, std::string* error);
  void close();

  std::filesystem::path folder_;
  int fd_ = -1;
  std::chrono::sys_days day_{};
  std::string buffer_;
};

}  // namespace sorvane::logging
