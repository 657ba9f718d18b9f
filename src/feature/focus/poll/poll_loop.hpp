#pragma once
// One signed-in session's focus tracking: the engine on its own thread, the
// policy refresher and the drafts task, started together and stopped in a
// fixed order with every wait bounded, so that the open segment is flushed
// and handed to the writer before the session ends.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/focus_pipeline/focus_runtime.hpp"
#include "feature/focus/engine/engine.hpp"
#include "feature/focus/poll/drafts.hpp"
#include "platform/focus/focus_platform.hpp"

namespace sorvane::focus {

struct PollLoopOutcome {
  enum class Kind : std::uint8_t { unsupported, stopped, failed, error };
  Kind kind = Kind::stopped;
  std::string error;  // kind error: what went wrong
  bool operator==(const PollLoopOutcome&) const = default;
};

struct PollLoopTimings {
  std::chrono::milliseconds thread_stop_wait{2000};
  std::chrono::milliseconds drafts_drain_wait{5000};
  std::chrono::milliseconds refresh_every{1000};
  std::chrono::milliseconds first_policy_wait{1000};
};

// What the session gives the loop. The three shared handles are required:
// without one, the desktop cannot be tracked.
struct PollLoopInputs {
  std::shared_ptr<platform::focus::FocusPlatform> platform;
  std::shared_ptr<NameResolver> resolver;
  std::shared_ptr<MediaProbe> media;
  std::optional<focus_pipeline::PollConfigReceiver> config;
  // Reads the policy's sources; called at start (for at most
  // `first_policy_wait`) and by every pass of the refresher.
  std::function<boost::asio::awaitable<PolicySources>(std::chrono::seconds idle_threshold)> policy_sources;
  std::shared_ptr<DisplayFeed> display;  // none: no display
  std::shared_ptr<DaySeed> day_seed;     // none: no seed
  // The drafts side.
  async::Sender<draft_persistence::FocusDraft> writer;
  std::shared_ptr<focus::FocusSpool> spool;
  std::vector<ReplayedSegment> replayed;
  std::shared_ptr<SpoolTitleCipher> cipher;
  std::size_t drafts_capacity = 1024;
  async::CancellationToken session;
  std::shared_ptr<async::Clock> clock;
  std::optional<async::BlockingPool> blocking;
  boost::asio::any_io_executor executor;
  // Tests: the tracker thread's waits; none: real time.
  std::function<std::unique_ptr<EnginePacer>(std::shared_ptr<const StopSignal>)> make_pacer;
  PollLoopTimings timings;
};

boost::asio::awaitable<PollLoopOutcome> run_poll_loop(PollLoopInputs inputs);

// Tracker threads that did not stop in time; the exit path joins them,
// waiting at most `limit` for each to end.
void join_late_tracker_threads(std::chrono::milliseconds limit);

}  // namespace sorvane::focus
