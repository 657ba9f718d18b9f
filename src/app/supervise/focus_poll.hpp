#pragma once
// The job of "focus.poll": each run spawns a fresh focus poll loop as a task
// of its own, waits for it and says how it ended; every end but a plain
// return raises the session's poll failure flag, which the logout teardown
// reads. The shared supervisor restarts it; its give-up tells the pages.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "app/supervise/supervisor.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/task.hpp"

namespace sorvane::supervise {

inline constexpr std::string_view kPollSupervisorTarget =
    "sorvane_client_lib::app::assembly::post_login::poll_supervisor";

// How a poll loop returned.
enum class PollLoopEnd : std::uint8_t { Returned, Unsupported, RuntimeError };

// Spawns one poll loop that watches the given token.
using PollLoopSpawner = std::function<async::JoinHandle<PollLoopEnd>(async::CancellationToken)>;

// One run: the loop gets a child of `token`, cancelled when the run ends
// (which stops whatever the ended loop left running).
boost::asio::awaitable<TaskExit> run_focus_poll(PollLoopSpawner spawn_loop, async::CancellationToken token,
                                                std::shared_ptr<std::atomic<bool>> poll_failed);

}  // namespace sorvane::supervise
