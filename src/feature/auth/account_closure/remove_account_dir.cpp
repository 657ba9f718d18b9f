#include "feature/auth/account_closure/remove_account_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sorvane::auth {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::unexpected<RemovalError> system_error(int err) {
  return std::unexpected(RemovalError{std::error_code(err, std::generic_category()), {}});
}
std::unexpected<RemovalError> text_error(std::string_view text) {
  return std::unexpected(RemovalError{{}, std::string(text)});
}

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A folder on the way down: who it is and its name in its parent.
struct Level {
  Identity id;
  std::string name;
};

enum class Opened { folder, gone, not_plain };

// Opens `name` in `parent` as a plain folder, never through a link.
std::expected<Opened, RemovalError> open_plain(int parent, const char* name, Fd& out, Identity& id) {
  Fd fd(::openat(parent, name, kDirFlags));
  if (!fd) {
    if (errno == ENOENT) return Opened::gone;
    if (errno == ELOOP || errno == ENOTDIR) return Opened::not_plain;
    return system_error(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(errno);
  if (!S_ISDIR(st.st_mode)) return Opened::not_plain;
  id = identity_of(st);
  out = std::move(fd);
  return Opened::folder;
}

// Removes every entry of `dir` that is not a folder; gives the name of the
// first folder met (to go down into), or none when only folders that are
// already gone were left.
std::expected<std::optional<std::string>, RemovalError> clear_files(int dir, const std::stop_token& stop) {
  // The stream reads through a descriptor of its own; `dir` stays for the
  // *at calls.
  const int listing = ::openat(dir, ".", kDirFlags);
  if (listing < 0) return system_error(errno);
  DIR* opened = ::fdopendir(listing);
  if (opened == nullptr) {
    const int err = errno;
    ::close(listing);
    return system_error(err);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(opened, &::closedir);

  for (;;) {
    if (stop.stop_requested()) return system_error(ECANCELED);
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return system_error(errno);
      return std::nullopt;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return system_error(errno);
      }
      folder = S_ISDIR(st.st_mode);
    }
    if (folder) return std::optional<std::string>(name);
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) continue;
    // Turned into a folder since it was listed.
    if (errno == EISDIR) return std::optional<std::string>(name);
    return system_error(errno);
  }
}

}  // namespace

std::string RemovalError::display() const { return code ? code.message() : text; }

std::expected<void, RemovalError> remove_account_dir(const std::filesystem::path& account, std::stop_token stop,
                                                     const RemovalProbe& probe) {
  const std::filesystem::path users = account.parent_path();
  const std::string account_name = account.filename().string();

  Fd root(::open(users.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    if (errno == ENOENT) return {};
    return system_error(errno);
  }
  Fd users_fd;
  Identity users_id;
  auto opened = open_plain(root.get(), users.filename().c_str(), users_fd, users_id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (*opened == Opened::gone) return {};
  if (*opened == Opened::not_plain) return text_error(kUsersNotPlainText);

  Fd current;
  std::vector<Level> path(1);
  opened = open_plain(users_fd.get(), account_name.c_str(), current, path[0].id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (*opened == Opened::gone) return {};
  if (*opened == Opened::not_plain) return text_error(kAccountNotPlainText);
  path[0].name = account_name;

  for (;;) {
    auto next = clear_files(current.get(), stop);
    if (!next) return std::unexpected(std::move(next.error()));

    if (*next) {
      // Down into the first folder left.
      Fd child;
      Level level{{}, std::move(**next)};
      auto child_opened = open_plain(current.get(), level.name.c_str(), child, level.id);
      if (!child_opened) return std::unexpected(std::move(child_opened.error()));
      if (*child_opened == Opened::not_plain) {
        // Swapped for a link or a file since it was listed: the entry goes, never its target.
        if (::unlinkat(current.get(), level.name.c_str(), 0) != 0 && errno != ENOENT) return system_error(errno);
        continue;
      }
      if (*child_opened == Opened::gone) continue;
      if (probe) {
        if (std::error_code failed = probe(level.name)) return std::unexpected(RemovalError{failed, {}});
      }
      current = std::move(child);
      path.push_back(std::move(level));
      continue;
    }

    // `current` is empty.
    if (path.size() == 1) break;
    Fd parent(::openat(current.get(), "..", kDirFlags));
    if (!parent) return system_error(errno);
    struct stat st {};
    if (::fstat(parent.get(), &st) != 0) return system_error(errno);
    // Moved elsewhere meanwhile: its parent is no longer one of ours.
    if (identity_of(st) != path[path.size() - 2].id) return text_error(kMovedText);
    const Level& done = path.back();
    if (::fstatat(parent.get(), done.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno);
    if (identity_of(st) != done.id) return text_error(kMovedText);
    if (::unlinkat(parent.get(), done.name.c_str(), AT_REMOVEDIR) != 0) return system_error(errno);
    current = std::move(parent);
    path.pop_back();
  }

  // The account folder itself, if it is still the one that was emptied.
  struct stat st {};
  if (::fstatat(users_fd.get(), account_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return system_error(errno);
  }
  if (identity_of(st) != path[0].id) return text_error(kMovedText);
  if (::unlinkat(users_fd.get(), account_name.c_str(), AT_REMOVEDIR) != 0) return system_error(errno);
  return {};
}

}  // namespace sorvane::auth
