#include "kernel/logging/writer.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kernel/logging/line_queue.hpp"

namespace sorvane::logging {

struct QueuedLine {
  std::string text;
  std::chrono::system_clock::time_point at;
};

struct LogWriter::State {
  State(std::unique_ptr<LineOutput> out, std::size_t capacity) : output(std::move(out)), queue(capacity) {}

  void run() {
    while (true) {
      std::uint32_t seen = wake.load(std::memory_order_acquire);
      bool stopping = stop_requested.load(std::memory_order_acquire);
      bool wrote = false;
      while (auto line = queue.try_pop()) {
        output->write(line->text, std::chrono::floor<std::chrono::days>(line->at));
        wrote = true;
      }
      if (wrote) output->flush();
      if (stopping) break;
      wake.wait(seen, std::memory_order_acquire);
    }
    std::lock_guard lock(done_mutex);
    done = true;
    done_cv.notify_all();
  }

  void signal() {
    wake.fetch_add(1, std::memory_order_release);
    wake.notify_one();
  }

  std::unique_ptr<LineOutput> output;
  BoundedQueue<QueuedLine> queue;
  std::atomic<std::uint32_t> wake{0};
  std::atomic<bool> stop_requested{false};

  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;

  std::mutex thread_mutex;
  std::thread thread;
};

LogWriter::LogWriter(std::unique_ptr<LineOutput> output, std::size_t capacity)
    : state_(std::make_shared<State>(std::move(output), capacity)) {
  // The thread shares the state, so a thread left behind by stop() keeps
  // what it uses alive.
  state_->thread = std::thread([state = state_] { state->run(); });
}

LogWriter::~LogWriter() { stop(); }

bool LogWriter::push(std::string&& line, std::chrono::system_clock::time_point at) {
  if (state_->stop_requested.load(std::memory_order_acquire)) return false;
  QueuedLine item{std::move(line), at};
  if (!state_->queue.try_push(item)) return false;
  state_->signal();
  return true;
}

bool LogWriter::stop(std::chrono::milliseconds wait) {
  state_->stop_requested.store(true, std::memory_order_release);
  state_->signal();
  bool ended;
  {
    std::unique_lock lock(state_->done_mutex);
    ended = state_->done_cv.wait_for(lock, wait, [&] { return state_->done; });
  }
  std::lock_guard lock(state_->thread_mutex);
  if (state_->thread.joinable()) {
    if (ended) {
      state_->thread.join();
    } else {
      state_->thread.detach();
    }
  }
  return ended;
}

}  // namespace sorvane::logging
