#include "platform/focus/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace sorvane::platform::focus {

namespace {

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::optional<std::string> read_small(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s(4096, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

class LinuxProcessQueries final : public ProcessQueries {
 public:
  explicit LinuxProcessQueries(std::string root) : root_(std::move(root)) {}

  std::optional<std::pair<ProcessHandle, std::string>> process_image_path(Pid pid) override {
    if (pid == 0) return std::nullopt;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return std::nullopt;
    ProcessHandle handle(fd);
    auto path = read_link(root_ + "/" + std::to_string(pid) + "/exe");
    // The link was read after the handle was taken: if the process is still
    // the same one, the path is its own.
    if (!path || handle.exited()) return std::nullopt;
    constexpr std::string_view kDeleted = " (deleted)";
    if (path->ends_with(kDeleted)) path->resize(path->size() - kDeleted.size());
    if (path->empty()) return std::nullopt;
    return std::pair{std::move(handle), std::move(*path)};
  }

  std::optional<std::string> process_exe_name(Pid pid) override {
    if (pid == 0) return std::nullopt;
    auto comm = read_small(root_ + "/" + std::to_string(pid) + "/comm");
    if (!comm) return std::nullopt;
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\0')) comm->pop_back();
    if (comm->empty()) return std::nullopt;
    return comm;
  }

  ExecutableNames version_names(const std::string& path) override {
    return display_name_from_version_info(std::nullopt, path);
  }

 private:
  std::string root_;
};

}  // namespace

bool ProcessHandle::exited() const {
  if (alive_) return !alive_->load();
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

void ProcessHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::shared_ptr<ProcessQueries> linux_process_queries(std::string proc_root) {
  return std::make_shared<LinuxProcessQueries>(std::move(proc_root));
}

std::vector<ProcessEntry> read_process_table(const std::string& proc_root, std::size_t limit) {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    if (out.size() >= limit) break;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    if (*end != '\0' || pid == 0) continue;
    auto stat = read_small(proc_root + "/" + e->d_name + "/stat");
    if (!stat) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto close = stat->rfind(')');
    const auto open = stat->find('(');
    if (close == std::string::npos || open == std::string::npos || close < open) continue;
    std::istringstream rest(stat->substr(close + 1));
    std::string state;
    unsigned long parent = 0;
    rest >> state >> parent;
    ProcessEntry entry{static_cast<Pid>(pid), static_cast<Pid>(parent), stat->substr(open + 1, close - open - 1)};
    if (auto exe = read_link(proc_root + "/" + e->d_name + "/exe")) {
      const auto slash = exe->rfind('/');
      std::string name = slash == std::string::npos ? *exe : exe->substr(slash + 1);
      constexpr std::string_view kDeleted = " (deleted)";
      if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
      if (!name.empty()) entry.exe_name = std::move(name);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return out;
}

}  // namespace sorvane::platform::focus
