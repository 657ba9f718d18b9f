#include "kernel/async/task_scope.hpp"
#include "kernel/async/thread_annotations.hpp"

namespace sorvane::async {

namespace asio = boost::asio;

asio::awaitable<std::vector<JoinOutcome>> join_in_order(Clock& clock, std::vector<TaskHandle> tasks,
                                                        Clock::Instant deadline) {
  std::vector<JoinOutcome> outcomes(tasks.size(), JoinOutcome::Finished);
  std::size_t i = 0;
  for (; i < tasks.size(); ++i) {
    auto r = co_await tasks[i].wait_until(clock, deadline);
    if (!r) break;
    outcomes[i] = r->has_value() ? JoinOutcome::Finished : JoinOutcome::Failed;
  }
  for (std::size_t j = i; j < tasks.size(); ++j) {
    tasks[j].abort();
    co_await tasks[j].wait();
    outcomes[j] = j == i ? JoinOutcome::TimedOut : JoinOutcome::AbortedAfterTimeout;
  }
  co_return outcomes;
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
