#pragma once
// The shell's event loop: one thread waits on the page input and on a wake
// descriptor, so that any other thread can hand it work or end it.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace sorvane::platform {

class RunLoop {
 public:
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // From any thread: `work` runs on the loop's thread, in the order posted.
  void post(std::function<void()> work);

  // Reads `fd` while the loop runs: each chunk goes to `on_chunk`; end of
  // input (or a read error) to `on_end`, once, after which the descriptor is
  // no longer watched.
  void watch(int fd, std::function<void(std::string_view)> on_chunk, std::function<void()> on_end);

  // From any thread: run() returns once the work in hand is done.
  void quit();
  // quit() when the steady clock reaches `deadline`, unless it came sooner.
  void quit_at(std::chrono::steady_clock::time_point deadline);

  // Runs until quit(); on the thread that owns the shell.
  void run();

 private:
  void wake();
  void drain_wake();

  int wake_fd_ = -1;
  int in_fd_ = -1;
  std::function<void(std::string_view)> on_chunk_;
  std::function<void()> on_end_;

  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  bool quit_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace sorvane::platform
