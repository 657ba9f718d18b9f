#include "app/teardown/joins.hpp"

#include <algorithm>
#include <utility>

#include "kernel/async/task_scope.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::teardown {

namespace {

void log_unstopped(const async::TaskHandle& task) {
  SLOG_WARN(kLogTarget, "teardown: aborted task did not stop within 2 s; continuing", {"task", task.name()});
}

}  // namespace

bool is_focus_kind(std::uint8_t kind) noexcept { return kind == 10 || kind == 20; }

void merge_session_task_lists(session::SessionTaskGroups& target, session::SessionTaskGroups other) {
  std::ranges::move(other.first, std::back_inserter(target.first));
  std::ranges::move(other.second, std::back_inserter(target.second));
}

std::vector<session::SessionTaskEntry> order_session_tasks(std::vector<session::SessionTaskEntry> first,
                                                           std::vector<session::SessionTaskEntry> second) {
  std::ranges::move(second, std::back_inserter(first));
  std::ranges::stable_sort(first, {}, &session::SessionTaskEntry::kind);
  return first;
}

boost::asio::awaitable<TaskJoinOutcome> join_tasks_with_deadline(async::Clock& clock,
                                                                 std::vector<session::SessionTaskEntry> entries,
                                                                 async::Clock::Duration duration) {
  TaskJoinOutcome outcome;
  if (entries.empty()) co_return outcome;
  const auto deadline = clock.deadline_after(duration);
  std::vector<async::TaskHandle> handles;
  handles.reserve(entries.size());
  for (const auto& e : entries) handles.push_back(e.handle);
  auto ends = co_await async::join_in_order_bounded(clock, std::move(handles), deadline, kAbortGrace);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool focus = is_focus_kind(entries[i].kind);
    switch (ends[i]) {
      case async::JoinOutcome::Finished:
        break;
      case async::JoinOutcome::Failed:
        outcome.failed = true;
        outcome.focus_join_incomplete |= focus;
        break;
      case async::JoinOutcome::Unstopped:
        log_unstopped(entries[i].handle);
        [[fallthrough]];
      case async::JoinOutcome::TimedOut:
      case async::JoinOutcome::AbortedAfterTimeout:
        // Every task from the late one on: any focus task among them.
        outcome.incomplete = true;
        outcome.focus_join_incomplete |= focus;
        break;
    }
  }
  co_return outcome;
}

boost::asio::awaitable<TaskJoinOutcome> join_handles_with_deadline(async::Clock& clock,
                                                                   std::vector<async::TaskHandle> handles,
                                                                   async::Clock::Duration duration) {
  std::vector<session::SessionTaskEntry> entries;
  entries.reserve(handles.size());
  for (auto& h : handles) entries.push_back({std::move(h), kPlainKind, false});
  co_return co_await join_tasks_with_deadline(clock, std::move(entries), duration);
}

boost::asio::awaitable<SingleJoin> join_one_with_limit(async::Clock& clock, async::TaskHandle task,
                                                       async::Clock::Duration limit) {
  auto ended = co_await task.wait_until(clock, clock.deadline_after(limit));
  if (ended) {
    if (*ended) co_return SingleJoin{};
    co_return SingleJoin{SingleJoin::End::JoinError, ended->error().message};
  }
  co_return SingleJoin{SingleJoin::End::TimedOut, {}};
}

boost::asio::awaitable<void> abort_and_wait(async::Clock& clock, async::TaskHandle task) {
  task.abort();
  if (!co_await task.wait_until(clock, clock.deadline_after(kAbortGrace))) log_unstopped(task);
}

}  // namespace sorvane::teardown
