#include "lib/setup/process_modes.hpp"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sorvane::setup {
namespace {

constexpr std::string_view kWaitPidPrefix = "--sorvane-wait-pid=";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> parse_wait_pid_arg(const std::vector<std::string>& args, std::uint32_t own_pid) {
  for (const std::string& arg : args) {
    if (arg.size() <= kWaitPidPrefix.size() || !arg.starts_with(kWaitPidPrefix)) continue;
    auto pid = parse_u32(std::string_view(arg).substr(kWaitPidPrefix.size()));
    if (pid && *pid != own_pid) return pid;
  }
  return std::nullopt;
}

void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout) {
  if (pid > static_cast<std::uint32_t>(INT_MAX)) return;
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return;
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    break;
  }
  ::close(static_cast<int>(fd));
}

bool is_ui_stall_dump_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "ui-stall-";
  constexpr std::string_view kSuffix = ".dmp";
  if (name.size() < kPrefix.size() + 1 + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  return all_digits(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
}

}  // namespace sorvane::setup
