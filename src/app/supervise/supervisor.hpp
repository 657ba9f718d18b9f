#pragma once
// The supervisor of a session's long-lived background jobs. Each job runs
// inside one supervisor task; a run that ends in a way its policy treats as
// unexpected (an exception escaping the factory or the job, a reported
// failure, or a plain return where none is expected) is started again after
// a doubling, jittered delay, until too many restarts fall into the window.
// Cancelling the task's token ends supervision quietly; the supervisor never
// cancels or abandons a running job, it waits for the job to return.
//
//   auto handle = supervise::spawn_supervised(env, "notes.sync", token,
//                                             supervise::session_policy(true),
//                                             [ctx] { return run_notes_sync(ctx); });

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/mod/lease_registry.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"

namespace sorvane::supervise {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::app::supervise";

using Duration = std::chrono::nanoseconds;

struct RestartPolicy {
  Duration base_delay = std::chrono::seconds(1);
  Duration max_delay = std::chrono::seconds(300);
  Duration window = std::chrono::seconds(3600);
  Duration stable_after = std::chrono::seconds(300);
  std::uint32_t max_restarts = 20;
  bool restart_on_return = false;
};

// The policy every spawn site of a session uses.
constexpr RestartPolicy session_policy(bool restart_on_return) {
  RestartPolicy p;
  p.restart_on_return = restart_on_return;
  return p;
}

// How one run of a job ended. Reasons are static snake_case texts.
struct TaskExit {
  enum class Kind : std::uint8_t { Completed, Failed, Permanent };
  Kind kind = Kind::Completed;
  std::string_view reason;

  static constexpr TaskExit completed() { return {}; }
  static constexpr TaskExit failed(std::string_view reason) { return {Kind::Failed, reason}; }
  static constexpr TaskExit permanent(std::string_view reason) { return {Kind::Permanent, reason}; }
  bool operator==(const TaskExit&) const = default;
};

// Builds the future of one run; called once per run.
using JobFactory = std::function<boost::asio::awaitable<TaskExit>()>;

// Run once when the supervisor gives up, through the session's commit gate
// (so never for a session that is no longer current), with the reason.
struct GiveUpAction {
  session::SessionCommitGate gate;
  std::function<void(std::string_view reason)> action;
};

struct SupervisorEnv {
  // The shared runtime's executor.
  boost::asio::any_io_executor executor;
  // Monotonic time for restart windows, run lengths and back-offs; wall
  // time seeds the jitter.
  std::shared_ptr<async::Clock> clock;
  std::optional<GiveUpAction> give_up;
};

// Starts the supervisor of `task` as one task and returns its handle at
// once. `task` is a static text ("feature.job"). The factory gets its own
// handle on `token` through what it captured.
async::TaskHandle spawn_supervised(SupervisorEnv env, std::string_view task, async::CancellationToken token,
                                   RestartPolicy policy, JobFactory factory);

// The supervisor's body: runs until supervision ends.
boost::asio::awaitable<void> supervise_task(SupervisorEnv env, std::string_view task, async::CancellationToken token,
                                            RestartPolicy policy, JobFactory factory);

// A wait between half of `delay` and all of it, whole milliseconds above the
// half. Draws from the process-wide counter shared by every supervisor.
Duration jitter_restart_delay(Duration delay, const async::Clock& clock);
// The same with the counter's value and the wall clock's nanoseconds within
// its second given.
Duration jitter_restart_delay(Duration delay, std::uint64_t counter, std::uint64_t wall_nanos);

enum class WaitEnd : std::uint8_t { Cancelled, Elapsed };

// Whichever comes first; when both are ready the token wins.
boost::asio::awaitable<WaitEnd> sleep_unless_cancelled(async::Clock& clock, async::CancellationToken token,
                                                       Duration duration);

// The job's output, or nothing when the token is cancelled first (or both
// are ready at once). The job is cancelled at its next await point when the
// token wins.
template <class T>
boost::asio::awaitable<std::optional<async::ValueOf<T>>> run_unless_cancelled(async::CancellationToken token,
                                                                             boost::asio::awaitable<T> job) {
  if (token.is_cancelled()) co_return std::nullopt;
  auto r = co_await async::select(token.cancelled(), std::move(job));
  if (r.index() == 0 || token.is_cancelled()) co_return std::nullopt;
  co_return std::move(std::get<1>(r));
}

// Consumes a wake-up stored on the notification, never waiting. One that was
// handed to waiters before the call is not seen.
bool take_pending_wakeup(async::Notify& notification);

}  // namespace sorvane::supervise
