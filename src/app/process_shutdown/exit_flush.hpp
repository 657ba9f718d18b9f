#pragma once
// The steps that make what was written durable before the process ends,
// in one ordered list: features add theirs before the vault closes, and the
// log is flushed last. Every way out of the process runs the list exactly
// once, bounded in time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvane::process_shutdown {

inline constexpr std::chrono::milliseconds kExitFlushLimit{4000};

// Where the two steps of this program stand; a feature's step takes a
// smaller number.
inline constexpr int kVaultCloseOrder = 600;
inline constexpr int kLogFlushOrder = 700;

// A step of a feature that belongs to the process rather than to one shell
// (threads a feature may leave behind): every exit flush runs it among its
// own steps. A second step of the same name replaces the first.
void add_process_exit_step(int order, std::string name, std::function<void()> step);

class ExitFlush {
 public:
  ExitFlush();

  // A step added once the list has started running is not run.
  void add(int order, std::string name, std::function<void()> step);

  // The first call runs the steps in order on a thread of their own and
  // waits for them at most `limit`; any later or concurrent call runs
  // nothing and waits (as long) for that run. True when every step
  // finished in time. From any thread.
  bool run_once(std::chrono::milliseconds limit = kExitFlushLimit);

  // The names of the steps in the order they run.
  std::vector<std::string> step_names() const;

 private:
  struct Step {
    int order;
    std::string name;
    std::function<void()> run;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::vector<Step> steps;
    bool started = false;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace sorvane::process_shutdown
