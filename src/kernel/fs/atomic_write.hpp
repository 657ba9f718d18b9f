#pragma once
// Whole-file replacement: a reader of the target sees the complete old
// content or the complete new content, never a mix.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace sorvane::fs {

enum class IoErrorKind : std::uint8_t {
  os,             // the operating system refused: see `code`
  invalid_input,  // the target path has no file name
  write_zero,     // a write stored nothing
};

// The step of a write that failed.
enum class IoStep : std::uint8_t { none, open, write, fsync, rename };

struct IoError {
  IoErrorKind kind = IoErrorKind::os;
  std::error_code code;  // the system error for `os`
  IoStep step = IoStep::none;

  // The step and the system's error text ("fsync: Input/output error"),
  // or this operation's own ("path has no file name").
  std::string text() const;

  static IoError from_errno(int err, IoStep step = IoStep::none) {
    return {IoErrorKind::os, std::error_code(err, std::system_category()), step};
  }
};

// Writes `bytes` to a new sibling ".<name>.<pid>.<n>.tmp", flushes it to the
// device, moves it over `target` (which need not exist) and syncs the
// folder. The new file is private to the user (0600) whatever the umask.
// On failure the sibling is removed and the target keeps its old content
// (or stays absent). Leftover siblings of earlier writes of `target` whose
// writer is gone are removed first. Blocking; no retry; holds no lock over
// the write, so callers that need an order between writes of one file
// serialise them.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes);

// Removes the temporary siblings of `target` that an interrupted write left
// behind: regular files named as temp_sibling_path names them whose process
// no longer runs (or, for this process's id, that no write of this process
// has in hand). Anything else is left alone. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& target);

// The temporary sibling used for `target` by process `pid` with sequence
// number `sequence`.
std::filesystem::path temp_sibling_path(const std::filesystem::path& target, std::uint64_t pid,
                                        std::uint64_t sequence);

// The sequence number the next write of this process takes.
std::uint64_t next_temp_sequence();

}  // namespace sorvane::fs
