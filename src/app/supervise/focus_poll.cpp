#include "app/supervise/focus_poll.hpp"

#include "kernel/logging/log.hpp"

namespace sorvane::supervise {

namespace {

// Cancels the attempt's token however the run ends, an abort included.
struct CancelOnExit {
  async::CancellationToken token;
  ~CancelOnExit() { token.cancel(); }
};

}  // namespace

boost::asio::awaitable<TaskExit> run_focus_poll(PollLoopSpawner spawn_loop, async::CancellationToken token,
                                                std::shared_ptr<std::atomic<bool>> poll_failed) {
  CancelOnExit attempt{token.child()};
  auto loop = spawn_loop(attempt.token);
  auto ended = co_await loop.join();
  TaskExit exit;
  if (!ended) {
    exit = TaskExit::failed(ended.error().aborted() ? "poll_join_failure" : "poll_panic");
  } else if (*ended == PollLoopEnd::Unsupported) {
    exit = TaskExit::permanent("poll_unsupported");
  } else if (*ended == PollLoopEnd::RuntimeError) {
    exit = TaskExit::failed("poll_runtime");
  }
  if (exit.kind != TaskExit::Kind::Completed) {
    poll_failed->store(true);
    // The loop's own error text stays out of the log.
    SLOG_ERROR(kPollSupervisorTarget, "focus poll sampling stopped unexpectedly", {"category", exit.reason});
  }
  co_return exit;
}

}  // namespace sorvane::supervise
