#pragma once
// Bounded joins of the teardown: a list of tasks joined in a fixed order
// under one deadline; the first task that misses it and every task after it
// are aborted, and all of them together get a short grace to stop, so that a
// task that never reaches an await point cannot hold the sign-out forever.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "app/mod/session_scope.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/task.hpp"

namespace sorvane::teardown {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::app::teardown";

// What aborted tasks get, in all, to stop.
inline constexpr std::chrono::seconds kAbortGrace{2};
// Kind of the entries made from a plain list of handles.
inline constexpr std::uint8_t kPlainKind = 255;

struct TaskJoinOutcome {
  bool incomplete = false;             // the deadline passed and tasks were aborted
  bool failed = false;                 // a task ended with a join error
  bool focus_join_incomplete = false;  // the focus poll loop or draft drain did not end cleanly
  bool operator==(const TaskJoinOutcome&) const = default;
};

// Kinds 10 (focus poll loop) and 20 (focus draft drain).
bool is_focus_kind(std::uint8_t kind) noexcept;

// Appends `other`'s first and second lists to `target`'s, in order.
void merge_session_task_lists(session::SessionTaskGroups& target, session::SessionTaskGroups other);

// The first list, then the second, stably sorted by kind.
std::vector<session::SessionTaskEntry> order_session_tasks(std::vector<session::SessionTaskEntry> first,
                                                           std::vector<session::SessionTaskEntry> second);

boost::asio::awaitable<TaskJoinOutcome> join_tasks_with_deadline(async::Clock& clock,
                                                                 std::vector<session::SessionTaskEntry> entries,
                                                                 async::Clock::Duration duration);
boost::asio::awaitable<TaskJoinOutcome> join_handles_with_deadline(async::Clock& clock,
                                                                   std::vector<async::TaskHandle> handles,
                                                                   async::Clock::Duration duration);

// One task with a time limit.
struct SingleJoin {
  enum class End : std::uint8_t { Ended, JoinError, TimedOut };
  End end = End::Ended;
  std::string error;  // JoinError: the task's failure
};
boost::asio::awaitable<SingleJoin> join_one_with_limit(async::Clock& clock, async::TaskHandle task,
                                                       async::Clock::Duration limit);
// Aborts the task and gives it the grace to stop.
boost::asio::awaitable<void> abort_and_wait(async::Clock& clock, async::TaskHandle task);

}  // namespace sorvane::teardown
