#pragma once
// The signed-in session's focus runtime, as post-login assembly publishes it
// into its slot: the focus runtime's own tasks, its failure flags, the tokens
// it revokes at sign-out, its channel sender and the sending side of the poll
// loop's configuration. The logout teardown takes it; the poll configuration
// push reads it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/mod/session_scope.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/slot.hpp"
#include "kernel/async/watch.hpp"

namespace sorvane::focus_pipeline {

// The focus poll loop's timing and AFK threshold. Always this value: the
// user's own AFK preference does not enter it.
struct PollLoopConfig {
  std::chrono::nanoseconds first_interval = std::chrono::milliseconds(500);
  std::chrono::nanoseconds second_interval = std::chrono::milliseconds(250);
  std::uint32_t afk_threshold_secs = 30;
  bool operator==(const PollLoopConfig&) const = default;
};

// The poll loop's side of the configuration cell. Copies count as one
// receiver each while they live.
class PollConfigReceiver {
 public:
  PollLoopConfig borrow() const { return receiver_.borrow(); }
  PollLoopConfig borrow_and_update() { return receiver_.borrow_and_update(); }
  // True once a value newer than the last seen one is there; false when the
  // sending side is gone and nothing unseen is left.
  boost::asio::awaitable<bool> changed() { return receiver_.changed(); }

 private:
  friend class PollConfigSender;
  PollConfigReceiver(async::WatchReceiver<PollLoopConfig> receiver, std::shared_ptr<const int> alive)
      : receiver_(std::move(receiver)), alive_(std::move(alive)) {}
  async::WatchReceiver<PollLoopConfig> receiver_;
  // Held by every receiver, never by a sender.
  std::shared_ptr<const int> alive_;
};

// The sending side, kept in the focus runtime. Copies share the cell.
class PollConfigSender {
 public:
  // A new cell holding `initial`, and its first receiver.
  static std::pair<PollConfigSender, PollConfigReceiver> create(PollLoopConfig initial = {}) {
    auto watch = async::Watch<PollLoopConfig>::create(initial);
    auto alive = std::make_shared<const int>(0);
    PollConfigSender sender(std::make_shared<async::WatchSender<PollLoopConfig>>(std::move(watch.sender)), alive);
    return {std::move(sender), PollConfigReceiver(std::move(watch.receiver), std::move(alive))};
  }

  // Replaces the value and wakes every waiting receiver, also for an equal
  // value; false, with nothing changed, when no receiver is left.
  bool send(PollLoopConfig value) const {
    if (receivers_.expired()) return false;
    sender_->send(value);
    return true;
  }

 private:
  PollConfigSender(std::shared_ptr<async::WatchSender<PollLoopConfig>> sender, std::weak_ptr<const int> receivers)
      : sender_(std::move(sender)), receivers_(std::move(receivers)) {}
  std::shared_ptr<async::WatchSender<PollLoopConfig>> sender_;
  // Expires with the last receiver.
  std::weak_ptr<const int> receivers_;
};

using FailureFlag = std::shared_ptr<std::atomic<bool>>;

struct FocusRuntime {
  // The runtime's own background tasks, joined with the session's.
  session::SessionTaskGroups tasks;
  FailureFlag poll_failed = std::make_shared<std::atomic<bool>>(false);
  FailureFlag draft_failed = std::make_shared<std::atomic<bool>>(false);
  // The poll loop's, the sync loop's, the two uplinks' and one of its own.
  std::vector<async::CancellationToken> tokens;
  // A sender of the runtime's channel: when this is its last holder,
  // releasing it closes the channel.
  std::shared_ptr<void> channel_sender;
  std::optional<PollConfigSender> poll_config;
};

// The process state that holds it.
struct FocusRuntimeSlot : async::Slot<FocusRuntime> {};

}  // namespace sorvane::focus_pipeline
