#include "kernel/fs/regular_file.hpp"
#include "kernel/result/try.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sorvane::fs {
namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "sorvane.file"; }
  std::string message(int value) const override {
    switch (static_cast<FileErrc>(value)) {
      case FileErrc::not_regular_file: return "not a regular file";
    }
    return "unknown file error";
  }
};

std::error_code from_errno(int err) { return {err, std::system_category()}; }

}  // namespace

const std::error_category& file_category() noexcept {
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileErrc e) noexcept { return {static_cast<int>(e), file_category()}; }

std::expected<int, std::error_code> open_regular_file(const std::filesystem::path& path, int flags,
                                                      unsigned mode) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer (or reader).
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking writer this way.
    if (errno == ENXIO) return std::unexpected(make_error_code(FileErrc::not_regular_file));
    return std::unexpected(from_errno(errno));
  }
  struct stat st {};
  std::error_code refused;
  if (::fstat(fd, &st) != 0) {
    refused = from_errno(errno);
  } else if (S_ISDIR(st.st_mode)) {
    refused = from_errno(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    refused = make_error_code(FileErrc::not_regular_file);
  } else {
    int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) refused = from_errno(errno);
  }
  if (refused) {
    ::close(fd);
    return std::unexpected(refused);
  }
  return fd;
}

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path) {
  const int fd = SORVANE_TRY(open_regular_file(path, O_RDWR | O_CREAT, 0600));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return std::unexpected(from_errno(err));
  }
  return FileLock(fd);
}

FileLock::~FileLock() {
  // Closing the last descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace sorvane::fs
