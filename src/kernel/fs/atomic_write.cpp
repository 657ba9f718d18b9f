#include "kernel/fs/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sorvane::fs {
namespace {

// Per process, so two concurrent writes of one target never share a name.
std::atomic<std::uint64_t> g_sequence{0};

bool has_file_name(const std::filesystem::path& target) {
  auto name = target.filename();
  return !name.empty() && name != "." && name != "..";
}

// Makes the rename itself durable; not every file system can sync a folder,
// and the new content is in place either way, so a failure here is ignored.
void sync_folder(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string IoError::text() const {
  switch (kind) {
    case IoErrorKind::invalid_input: return "path has no file name";
    case IoErrorKind::write_zero: return "failed to write the whole buffer";
    case IoErrorKind::os: break;
  }
  return code.message();
}

std::filesystem::path temp_sibling_path(const std::filesystem::path& target, std::uint64_t pid,
                                        std::uint64_t sequence) {
  std::string name = ".";
  name += target.filename().native();
  name += '.';
  name += std::to_string(pid);
  name += '.';
  name += std::to_string(sequence);
  name += ".tmp";
  auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(name) : parent / name;
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::string_view bytes, unsigned mode) {
  if (!has_file_name(target)) return std::unexpected(IoError{IoErrorKind::invalid_input, {}});

  const auto sequence = g_sequence.fetch_add(1, std::memory_order_relaxed);
  const auto temp = temp_sibling_path(target, static_cast<std::uint64_t>(::getpid()), sequence);
  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };

  // O_NOFOLLOW: a link planted at the temporary name must not redirect the write.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return fail(IoError::from_errno(errno));

  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      IoError error = n == 0 ? IoError{IoErrorKind::write_zero, {}} : IoError::from_errno(errno);
      ::close(fd);
      return fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    IoError error = IoError::from_errno(errno);
    ::close(fd);
    return fail(error);
  }
  if (::close(fd) != 0) return fail(IoError::from_errno(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(IoError::from_errno(errno));
  sync_folder(target);
  return {};
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes, unsigned mode) {
  return write_file_atomically(
      target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

}  // namespace sorvane::fs
