#include "feature/config/file_read.hpp"

#include "kernel/fs/regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::config {
namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO at the name cannot stall the open; reads of
  // a regular file do not care. Polled every two seconds, so one fstat and
  // reads sized by it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::error_code e = last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? std::error_code(EISDIR, std::system_category())
                                               : fs::make_error_code(fs::FileErrc::not_regular_file));
  }
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) out.resize(out.size() * 2);  // it grew while read
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code e = last_error();
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

}  // namespace sorvane::config
