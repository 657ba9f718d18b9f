#pragma once
// The JSON-lines bridge: stands in for the desktop shell's page bridge. Page
// invocations arrive on one file descriptor, one JSON object a line; every
// answer and every event to the pages leaves on another, one JSON object a
// line. The line format is documented in the README. While the reader works
// through a chunk of input, the lines it causes are held and written
// together when the chunk is done; at any other time a line is written at
// once.

#include "platform/shell/shell.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace sorvane::bridge {

class JsonLinesBridge final : public platform::EventSink {
 public:
  struct Options {
    std::size_t max_line_bytes = std::size_t{32} << 20;
    std::string default_window = "main";
  };

  JsonLinesBridge(int out_fd, Options options);
  explicit JsonLinesBridge(int out_fd) : JsonLinesBridge(out_fd, Options{}) {}

  // The shell whose command bridge receives the invocations.
  void attach(platform::Shell& shell) { shell_ = &shell; }

  // Reads invocations until end of input, then waits up to `drain_limit`
  // for the answers still in flight. Returns the number left unanswered.
  std::size_t run(int in_fd, std::chrono::milliseconds drain_limit);

  // The same reading, for a loop that reads the input itself: each chunk as
  // it came, then the end of input.
  void feed(std::string_view chunk);
  void end_of_input();
  // Called (on the answering thread) each time the last answer in flight
  // has been written.
  void set_idle_callback(std::function<void()> on_idle) { on_idle_ = std::move(on_idle); }

  // One input line, without its line feed.
  void handle_line(std::string_view line);

  void emit(std::string_view event, std::optional<std::string_view> window,
            const json::Value& payload) override;
  void emit_text(std::string_view event, std::optional<std::string_view> window,
                 std::string_view payload_json) override;

  std::size_t in_flight() const;

 private:
  // Appends one line, written by `append` (without its line feed), to the
  // output: at once unless the reader holds the output for the chunk it is
  // reading or another thread is writing, which then writes it.
  template <class Append>
  void write_line(Append&& append);
  void write_error(std::string_view id_json, std::string_view problem);
  // Writes what is held until nothing is; out_mutex_ is held on entry and exit.
  void flush(std::unique_lock<std::mutex>& lock);
  void hold_output();
  void release_output();
  bool wait_idle(std::chrono::milliseconds limit);

  const int out_fd_;
  const Options options_;
  platform::Shell* shell_ = nullptr;

  std::mutex out_mutex_;
  std::string held_;          // lines not yet written
  std::string being_written_;  // only the writing thread touches it
  bool holding_ = false;
  bool writing_ = false;

  std::string partial_;  // a line begun in an earlier chunk
  bool overflow_ = false;
  std::function<void()> on_idle_;

  std::atomic<std::size_t> pending_{0};
  std::mutex pending_mutex_;  // only for idle_
  std::condition_variable idle_;
};

}  // namespace sorvane::bridge
