#pragma once
// Opening files that must be plain files (state, secrets, logs) without
// being stalled by whatever else sits at their name, and a lock file that
// orders processes sharing one folder.

#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

namespace sorvane::fs {

// Errors of our own: the system has no code for these.
enum class FileErrc {
  not_regular_file = 1,  // a FIFO, socket or device sits at the name
};
const std::error_category& file_category() noexcept;
std::error_code make_error_code(FileErrc e) noexcept;

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, ...)
// without waiting for a FIFO's other end, and returns the descriptor only
// when a regular file is open: a folder gives EISDIR, anything else
// FileErrc::not_regular_file. A file this call creates gets `mode`.
// The descriptor is close-on-exec and blocking.
std::expected<int, std::error_code> open_regular_file(const std::filesystem::path& path, int flags,
                                                      unsigned mode = 0600);

// An exclusive lock on a lock file (created 0600 when missing, never
// removed). Held until the object goes; waits while another process or
// another open of the same file holds it.
class FileLock {
 public:
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace sorvane::fs

template <>
struct std::is_error_code_enum<sorvane::fs::FileErrc> : std::true_type {};
