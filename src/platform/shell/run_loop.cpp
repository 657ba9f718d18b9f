#include "platform/shell/run_loop.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sorvane::platform {

RunLoop::RunLoop() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without it no thread could reach the loop: a broken start-up invariant.
  if (wake_fd_ < 0) std::abort();
}

RunLoop::~RunLoop() { ::close(wake_fd_); }

void RunLoop::wake() {
  std::uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void RunLoop::drain_wake() {
  std::uint64_t count = 0;
  while (::read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void RunLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  wake();
}

void RunLoop::watch(int fd, std::function<void(std::string_view)> on_chunk, std::function<void()> on_end) {
  in_fd_ = fd;
  on_chunk_ = std::move(on_chunk);
  on_end_ = std::move(on_end);
}

void RunLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake();
}

void RunLoop::quit_at(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    if (!deadline_ || deadline < *deadline_) deadline_ = deadline;
  }
  wake();
}

void RunLoop::run() {
  char buffer[1 << 16];
  for (;;) {
    int timeout_ms = -1;
    {
      std::lock_guard lock(mutex_);
      if (quit_) return;
      if (deadline_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      }
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {in_fd_, POLLIN, 0}};
    const nfds_t count = in_fd_ >= 0 ? 2 : 1;
    int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      drain_wake();
      for (;;) {
        std::function<void()> work;
        {
          std::lock_guard lock(mutex_);
          if (quit_ || posted_.empty()) break;
          work = std::move(posted_.front());
          posted_.pop_front();
        }
        work();
      }
    }
    if (count == 2 && fds[1].revents != 0) {
      ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) {
        on_chunk_(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else {
        in_fd_ = -1;
        if (on_end_) on_end_();
      }
    }
  }
}

}  // namespace sorvane::platform
