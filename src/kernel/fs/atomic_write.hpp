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

struct IoError {
  IoErrorKind kind = IoErrorKind::os;
  std::error_code code;  // the system error for `os`

  // The system's error text ("No such file or directory"), or this
  // operation's own ("path has no file name").
  std::string text() const;

  static IoError from_errno(int err) { return {IoErrorKind::os, std::error_code(err, std::system_category())}; }
};

// Writes `bytes` to a new sibling ".<name>.<pid>.<n>.tmp", flushes it to the
// device, moves it over `target` (which need not exist) and syncs the
// folder. On failure the sibling is removed and the target keeps its old
// content (or stays absent). Blocking; no retry; holds no lock, so callers
// that need an order between writes of one file serialise them. `mode` is
// the new file's permission bits before the umask (0600 for secrets).
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::string_view bytes, unsigned mode = 0666);
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes, unsigned mode = 0666);

// The temporary sibling used for `target` by process `pid` with sequence
// number `sequence`.
std::filesystem::path temp_sibling_path(const std::filesystem::path& target, std::uint64_t pid,
                                        std::uint64_t sequence);

}  // namespace sorvane::fs
