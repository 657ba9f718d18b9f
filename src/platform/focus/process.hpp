#pragma once
// Per-process queries that name a program, and the process table.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/focus/types.hpp"
#include "platform/focus/version_info.hpp"

namespace sorvane::platform::focus {

// An owned handle on one process (a pidfd on Linux): it keeps naming the
// same process even after its id is reused, and tells when it has exited.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  explicit ProcessHandle(int fd) : fd_(fd) {}
  // A stand-in process (tests): alive while the flag holds.
  explicit ProcessHandle(std::shared_ptr<const std::atomic<bool>> alive) : alive_(std::move(alive)) {}
  ProcessHandle(ProcessHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)), alive_(std::move(o.alive_)) {}
  ProcessHandle& operator=(ProcessHandle&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
      alive_ = std::move(o.alive_);
    }
    return *this;
  }
  ~ProcessHandle() { close(); }

  explicit operator bool() const { return fd_ >= 0 || alive_ != nullptr; }
  // The process has ended (its id may already name another one).
  bool exited() const;

 private:
  void close();
  int fd_ = -1;
  std::shared_ptr<const std::atomic<bool>> alive_;
};

// Stateless; usable from any thread.
class ProcessQueries {
 public:
  virtual ~ProcessQueries() = default;
  // The open process and its executable's path; none when it cannot be
  // opened or has no path.
  virtual std::optional<std::pair<ProcessHandle, std::string>> process_image_path(Pid pid) = 0;
  // The executable's name from the process list.
  virtual std::optional<std::string> process_exe_name(Pid pid) = 0;
  virtual ExecutableNames version_names(const std::string& path) = 0;
};

// Linux: the path from /proc/<pid>/exe (without " (deleted)"), the name from
// /proc/<pid>/comm; executables carry no version resource, so the path names
// them. `proc_root` is "/proc" outside tests.
std::shared_ptr<ProcessQueries> linux_process_queries(std::string proc_root = "/proc");

struct ProcessEntry {
  Pid pid = 0;
  Pid parent = 0;
  std::string exe_name;
  bool operator==(const ProcessEntry&) const = default;
};
// At most `limit` entries of the process table.
std::vector<ProcessEntry> read_process_table(const std::string& proc_root = "/proc", std::size_t limit = 8192);

}  // namespace sorvane::platform::focus
