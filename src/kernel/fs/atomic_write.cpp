#include "kernel/fs/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <mutex>
#include <optional>
#include <set>

namespace sorvane::fs {
namespace {

constexpr mode_t kPrivateMode = 0600;

// Per process, so two concurrent writes of one target never share a name.
std::atomic<std::uint64_t> g_sequence{0};

// The temporary names this process is writing right now. The cleaner takes
// the same mutex to check a name and unlink it, so it never removes a file
// that one of our writes is about to create or is filling.
std::mutex g_in_hand_mutex;
std::set<std::string> g_in_hand;

class InHand {
 public:
  explicit InHand(std::string path) : path_(std::move(path)) {
    std::lock_guard lock(g_in_hand_mutex);
    g_in_hand.insert(path_);
  }
  ~InHand() {
    std::lock_guard lock(g_in_hand_mutex);
    g_in_hand.erase(path_);
  }
  InHand(const InHand&) = delete;
  InHand& operator=(const InHand&) = delete;

 private:
  std::string path_;
};

bool has_file_name(const std::filesystem::path& target) {
  auto name = target.filename();
  return !name.empty() && name != "." && name != "..";
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Makes the rename itself durable; not every file system can sync a folder,
// and the new content is in place either way, so a failure here is ignored.
void sync_folder(const std::filesystem::path& target) {
  int fd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The writer's process id when `name` is a temporary sibling name of
// `file_name` (".<file_name>.<pid>.<n>.tmp"), else none.
std::optional<std::uint64_t> temp_owner(std::string_view name, std::string_view file_name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < file_name.size() + 2 + kSuffix.size() || name[0] != '.' ||
      name.substr(1, file_name.size()) != file_name || name[1 + file_name.size()] != '.' ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view middle = name.substr(file_name.size() + 2);
  middle.remove_suffix(kSuffix.size());
  auto parse = [](std::string_view digits) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  const auto dot = middle.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto pid = parse(middle.substr(0, dot));
  if (!pid || !parse(middle.substr(dot + 1))) return std::nullopt;
  return pid;
}

bool process_is_gone(std::uint64_t pid) {
  // Ids outside pid_t (and 0, which kill() reads as our process group) are
  // no process at all.
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string IoError::text() const {
  switch (kind) {
    case IoErrorKind::invalid_input: return "path has no file name";
    case IoErrorKind::write_zero: return "write: failed to write the whole buffer";
    case IoErrorKind::os: break;
  }
  std::string prefix;
  switch (step) {
    case IoStep::none: break;
    case IoStep::open: prefix = "open: "; break;
    case IoStep::write: prefix = "write: "; break;
    case IoStep::fsync: prefix = "fsync: "; break;
    case IoStep::rename: prefix = "rename: "; break;
  }
  return prefix + code.message();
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

std::uint64_t next_temp_sequence() { return g_sequence.load(std::memory_order_relaxed); }

void remove_stale_temporaries(const std::filesystem::path& target) {
  if (!has_file_name(target)) return;
  const std::string file_name = target.filename().native();
  const auto folder = folder_of(target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const auto self = static_cast<std::uint64_t>(::getpid());
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    auto owner = temp_owner(name, file_name);
    if (!owner) continue;
    if (*owner != self && !process_is_gone(*owner)) continue;
    // Only files: a writer never makes anything else under these names.
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto path = (target.parent_path().empty() ? std::filesystem::path(name) : target.parent_path() / name);
    std::lock_guard lock(g_in_hand_mutex);
    if (*owner == self && g_in_hand.contains(path.native())) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  if (!has_file_name(target)) return std::unexpected(IoError{IoErrorKind::invalid_input, {}});

  const auto sequence = g_sequence.fetch_add(1, std::memory_order_relaxed);
  const auto temp = temp_sibling_path(target, static_cast<std::uint64_t>(::getpid()), sequence);
  InHand in_hand(temp.native());
  remove_stale_temporaries(target);

  // O_EXCL with O_NOFOLLOW: whatever already sits at the name, a link
  // included, is not ours, so the write fails without touching it.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateMode);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno, IoStep::open));

  // From here the name is ours to remove.
  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };
  // The umask may have widened or narrowed the creation mode.
  if (::fchmod(fd, kPrivateMode) != 0) return fail(IoError::from_errno(errno, IoStep::open));

  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return fail(IoError{IoErrorKind::write_zero, {}, IoStep::write});
    if (n < 0) return fail(IoError::from_errno(errno, IoStep::write));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(IoError::from_errno(errno, IoStep::fsync));
  const int closed = ::close(fd);
  fd = -1;
  // close() reports write errors the file system deferred.
  if (closed != 0) return fail(IoError::from_errno(errno, IoStep::write));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(IoError::from_errno(errno, IoStep::rename));
  sync_folder(target);
  return {};
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes) {
  return write_file_atomically(target,
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace sorvane::fs
