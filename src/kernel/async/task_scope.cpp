#include "kernel/async/task_scope.hpp"
#include "kernel/async/thread_annotations.hpp"

#include <optional>

namespace sorvane::async {

namespace asio = boost::asio;

namespace {

// Without a grace the aborted tasks are awaited for as long as they take.
asio::awaitable<std::vector<JoinOutcome>> join_tasks(Clock& clock, std::vector<TaskHandle> tasks,
                                                     Clock::Instant deadline,
                                                     std::optional<Clock::Duration> abort_grace) {
  std::vector<JoinOutcome> outcomes(tasks.size(), JoinOutcome::Finished);
  std::size_t i = 0;
  for (; i < tasks.size(); ++i) {
    auto r = co_await tasks[i].wait_until(clock, deadline);
    if (!r) break;
    outcomes[i] = r->has_value() ? JoinOutcome::Finished : JoinOutcome::Failed;
  }
  if (i == tasks.size()) co_return outcomes;
  // Every late task is aborted before the first is awaited, so they wind
  // down together.
  for (std::size_t j = i; j < tasks.size(); ++j) tasks[j].abort();
  const auto grace_end = abort_grace ? clock.deadline_after(*abort_grace) : Clock::Instant::max();
  for (std::size_t j = i; j < tasks.size(); ++j) {
    bool stopped = true;
    if (abort_grace) {
      stopped = (co_await tasks[j].wait_until(clock, grace_end)).has_value();
    } else {
      co_await tasks[j].wait();
    }
    if (!stopped) {
      outcomes[j] = JoinOutcome::Unstopped;
    } else {
      outcomes[j] = j == i ? JoinOutcome::TimedOut : JoinOutcome::AbortedAfterTimeout;
    }
  }
  co_return outcomes;
}

}  // namespace

asio::awaitable<std::vector<JoinOutcome>> join_in_order(Clock& clock, std::vector<TaskHandle> tasks,
                                                        Clock::Instant deadline) {
  return join_tasks(clock, std::move(tasks), deadline, std::nullopt);
}

asio::awaitable<std::vector<JoinOutcome>> join_in_order_bounded(Clock& clock, std::vector<TaskHandle> tasks,
                                                                Clock::Instant deadline,
                                                                Clock::Duration abort_grace) {
  return join_tasks(clock, std::move(tasks), deadline, abort_grace);
}

asio::awaitable<std::vector<JoinOutcome>> join_in_order(Clock& clock, std::vector<TaskHandle> tasks,
                                                        Clock::Duration limit) {
  const auto deadline = clock.deadline_after(limit);
  co_return co_await join_in_order(clock, std::move(tasks), deadline);
}

TaskScope::TaskScope() = default;

TaskScope::TaskScope(const CancellationToken& parent) : token_(parent.child()) {}

TaskScope::~TaskScope() { token_.cancel(); }

void TaskScope::add(TaskHandle task) {
  SyncLock lock(mutex_);
  tasks_.push_back(std::move(task));
}

std::vector<TaskHandle> TaskScope::take() {
  SyncLock lock(mutex_);
  return std::exchange(tasks_, {});
}

std::size_t TaskScope::size() const {
  SyncLock lock(mutex_);
  return tasks_.size();
}

asio::awaitable<std::vector<JoinOutcome>> TaskScope::join(Clock& clock, Clock::Duration limit) {
  return join_in_order(clock, take(), limit);
}

}  // namespace sorvane::async
