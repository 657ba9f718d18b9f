#pragma once
// The background writer: one thread behind a bounded queue of formatted
// lines. Emitting threads hand lines over without waiting; when the queue is
// full the new line is dropped. The thread writes lines in order and flushes
// whenever the queue runs empty.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace sorvane::logging {

inline constexpr std::size_t kQueueCapacity = 128'000;

// Where the writer thread puts lines; only that thread calls it.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  // `day` is the UTC day of the event.
  virtual void write(std::string_view line, std::chrono::sys_days day) = 0;
  virtual void flush() = 0;
};

class LogWriter {
 public:
  LogWriter(std::unique_ptr<LineOutput> output, std::size_t capacity = kQueueCapacity);
  // Stops the thread as stop() does.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // False when the line was dropped: the queue is full or the writer stopped.
  bool push(std::string&& line, std::chrono::system_clock::time_point at);

  // Asks the thread to write what is queued and end, and waits up to `wait`
  // for it; a thread that takes longer is left to finish on its own. Later
  // pushes are dropped. True when the thread ended in time; safe to repeat.
  bool stop(std::chrono::milliseconds wait = std::chrono::seconds(1));

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sorvane::logging
