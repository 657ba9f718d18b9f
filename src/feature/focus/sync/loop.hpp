#pragma once

// "focus.sync": a round every 30 s (upload, then receive), a growing pause
// of 5 s to 300 s after a failed round, woken at once by a forced sync.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/sync/loop_status.hpp"
#include "feature/focus/sync/push.hpp"
#include "feature/focus/sync/receive.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/sync/backoff.hpp"

namespace sorvane::focus::sync {

inline constexpr std::chrono::seconds kSyncInterval{30};
inline constexpr std::chrono::seconds kSyncBackoffBase{5};
inline constexpr std::chrono::seconds kSyncBackoffMax{300};
inline constexpr std::int64_t kSyncBatch = 5000;
inline constexpr std::string_view kLastSuccessKey = "focus_sync_last_success_at_ms";

struct FocusSyncDeps {
  sorvane::db::Pool pool;
  std::string device_id;
  std::function<boost::asio::awaitable<std::optional<std::string>>()> access_token;
  SyncSnapshotCall push_call;
  PullRecentCall pull_call;
  std::function<bool(std::vector<v1::RewardGrant>)> rewards;
  // "focus:records-changed" for the session.
  std::function<void()> records_changed;
  std::shared_ptr<FocusSyncLoopStatus> status;
  std::shared_ptr<async::Clock> clock;
  ::sorvane::sync::Jitter jitter;  // empty: the shared generator
};

// One round: the status it ends in (waiting after a round whose two halves
// succeeded, backoff with a reason otherwise).
boost::asio::awaitable<FocusSyncRuntime> run_focus_sync_round(FocusSyncDeps& deps);

// Rounds until `token` is cancelled; the status ends "stopped".
boost::asio::awaitable<void> run_focus_sync_loop(FocusSyncDeps deps, async::CancellationToken token);

}  // namespace sorvane::focus::sync
