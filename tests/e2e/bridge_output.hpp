#pragma once
// Test support: what a JSON-lines bridge writes, read on a thread of its own
// from the pipe's reading end, one line each.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sorvane::e2e {

class BridgeOutput {
 public:
  // Reads until the writing end is closed.
  explicit BridgeOutput(int fd) : reader_([this, fd] { read(fd); }) {}
  ~BridgeOutput() { reader_.join(); }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines of the event `event`.
  std::size_t count(std::string_view event) const {
    std::lock_guard lock(mutex_);
    return count_locked(event);
  }
  bool wait_for(std::string_view event, std::size_t n) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count_locked(event) >= n; });
  }
  // Every line holding `text`.
  std::vector<std::string> lines_with(std::string_view text) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  // Blocks until a line holds `text`; that line, or empty after a minute.
  std::string wait_for_line(std::string_view text) const {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& l : lines_) {
        if (l.find(text) != std::string::npos) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::size_t count_locked(std::string_view event) const {
    const std::string key = "{\"event\":\"" + std::string(event) + "\"";
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.starts_with(key) ? 1 : 0;
    return n;
  }
  void read(int fd) {
    std::string line;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line.push_back(buf[i]);
          continue;
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(std::exchange(line, {}));
        changed_.notify_all();
      }
    }
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

}  // namespace sorvane::e2e
