#pragma once
// The process's exit signals, read on one thread. They are blocked before
// any other thread starts (every thread inherits the mask), so none of them
// ever interrupts a thread at work: SIGINT asks for an exit without a code,
// SIGTERM and SIGHUP end the session.

#include <functional>
#include <thread>

namespace sorvane::platform {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread; call it first
// thing in main.
void block_exit_signals();

class SignalReader {
 public:
  SignalReader(std::function<void()> on_interrupt, std::function<void()> on_session_end);
  ~SignalReader();
  SignalReader(const SignalReader&) = delete;
  SignalReader& operator=(const SignalReader&) = delete;

 private:
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace sorvane::platform
