#pragma once
// Test support: a fresh private folder under the system temporary folder,
// removed with everything in it when the object goes, and whole-file
// helpers.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kernel/fs/atomic_write.hpp"

namespace sorvane::fs::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders as needed.
inline void write_file(const std::filesystem::path& p, std::string_view content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The permission bits of `p` itself (a link is not followed); ~0u when it
// does not exist.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

// What a writer of `target` killed part-way leaves: its temporary file,
// holding `content`, from a process that is gone (killed and reaped). The
// temporary file's path, or none when no such process could be made.
inline std::optional<std::filesystem::path> leave_dead_writer_temp(const std::filesystem::path& target,
                                                                    std::string_view content) {
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    write_file(temp_sibling_path(target, static_cast<std::uint64_t>(::getpid()), 0), content);
    ::raise(SIGKILL);
    std::_Exit(1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status)) return std::nullopt;
  return temp_sibling_path(target, static_cast<std::uint64_t>(child), 0);
}

}  // namespace sorvane::fs::testing
