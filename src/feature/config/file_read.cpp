#include "feature/config/file_read.hpp"

#include "kernel/fs/regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sorvane::config {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  auto opened = fs::open_regular_file(path, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::system_category()));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace sorvane::config
