#include "feature/focus/sync/loop.hpp"

#include "feature/focus/db/meta.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/select.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::focus::sync {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::focus::sync::loop";

FocusSyncRuntime backoff(FocusSyncReason reason, FocusSyncStep step) {
  return {FocusSyncPhase::backoff, reason, step};
}

FocusSyncReason reason_of(const transport::TransportError& e) {
  if (e.network()) return FocusSyncReason::network;
  if (e.codec()) return FocusSyncReason::invalid_response;
  switch (e.rpc()->code) {
    case transport::RpcErrorCode::Unauthenticated:
      return FocusSyncReason::unauthorized;
    case transport::RpcErrorCode::PermissionDenied:
      return FocusSyncReason::permission_denied;
    case transport::RpcErrorCode::Unavailable:
      return FocusSyncReason::network;
    default:
      return FocusSyncReason::server_error;
  }
}

std::int64_t wall_ms(const std::shared_ptr<async::Clock>& clock) {
  const auto t = clock ? clock->wall_now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

awaitable<FocusSyncRuntime> run_focus_sync_round(FocusSyncDeps& deps) {
  PushContext push{deps.pool, kSyncBatch, deps.device_id, deps.access_token, deps.push_call,
                   deps.rewards,  deps.status, deps.clock};
  auto pushed = co_await push_usage_snapshot(push);
  if (!pushed) {
    const auto& e = pushed.error();
    if (e.kind == SnapshotPushError::Kind::service) co_return backoff(reason_of(*e.service), FocusSyncStep::upload);
    co_return backoff(FocusSyncReason::local_error, FocusSyncStep::upload);
  }
  if (pushed->kind == SnapshotPushOutcome::Kind::no_access_token)
    co_return backoff(FocusSyncReason::no_token, FocusSyncStep::upload);
  if (pushed->kind == SnapshotPushOutcome::Kind::cursor_reset)
    co_return backoff(FocusSyncReason::cursor_reset, FocusSyncStep::upload);

  auto token = co_await deps.access_token();
  if (!token) co_return backoff(FocusSyncReason::no_token, FocusSyncStep::receive);
  if (deps.status) deps.status->publish({FocusSyncPhase::running, std::nullopt, FocusSyncStep::receive});
  ReceiveContext receive{deps.pool, std::move(*token), deps.pull_call, deps.clock};
  auto received = co_await pull_recent_records(receive);
  if (!received) {
    const auto& e = received.error();
    SLOG_WARN(kTarget, "focus sync receive failed", {"error", e.text});
    if (e.kind == ReceiveError::Kind::service) co_return backoff(reason_of(*e.service), FocusSyncStep::receive);
    if (e.kind == ReceiveError::Kind::invalid_response)
      co_return backoff(FocusSyncReason::invalid_response, FocusSyncStep::receive);
    co_return backoff(FocusSyncReason::local_error, FocusSyncStep::receive);
  }
  auto stamped = co_await db::upsert_focus_meta(deps.pool, std::string(kLastSuccessKey), std::to_string(wall_ms(deps.clock)));
  const FocusSyncRuntime ended = stamped ? FocusSyncRuntime{FocusSyncPhase::waiting, std::nullopt, std::nullopt}
                                         : backoff(FocusSyncReason::local_error, FocusSyncStep::receive);
  // A page that reads the status on hearing of new records sees the round
  // ended.
  if (deps.status) deps.status->publish(ended);
  if (received->rows_changed() && deps.records_changed) deps.records_changed();
  co_return ended;
}

awaitable<void> run_focus_sync_loop(FocusSyncDeps deps, async::CancellationToken token) {
  ::sorvane::sync::SyncBackoff pause{kSyncBackoffBase, kSyncBackoffMax, kSyncBackoffBase};
  std::shared_ptr<async::Clock> clock = deps.clock ? deps.clock : std::make_shared<async::SystemClock>();
  while (!token.is_cancelled()) {
    if (deps.status) deps.status->publish({FocusSyncPhase::running, std::nullopt, std::nullopt});
    auto ended = co_await async::select(run_focus_sync_round(deps), token.cancelled());
    if (ended.index() == 1) break;
    const FocusSyncRuntime status = std::get<0>(ended);
    if (deps.status) deps.status->publish(status);
    std::chrono::milliseconds wait = kSyncInterval;
    if (status.phase == FocusSyncPhase::backoff) {
      wait = status.reason == FocusSyncReason::cursor_reset ? std::chrono::milliseconds(0)
                                                            : ::sorvane::sync::next_backoff_delay(pause, deps.jitter);
    } else {
      pause.current = pause.base;
    }
    // A forced sync, or the end of the pause, starts the next round.
    auto woken = co_await async::select(
        async::select(clock->sleep(wait), deps.status ? deps.status->wakeup().notified() : clock->sleep(wait)),
        token.cancelled());
    if (woken.index() == 1) break;
  }
  if (deps.status) deps.status->mark_stopped();
}

}  // namespace sorvane::focus::sync
