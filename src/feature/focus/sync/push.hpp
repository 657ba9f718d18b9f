#pragma once

// The upload half of a focus sync round: retire pending rows that left the
// upload window, send a batch of the newest pending rows with the stored
// cursor, and record the service's verdict on each row of that batch.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/focus_db_error.hpp"
#include "feature/focus/sync/loop_status.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/transport/transport_error.hpp"
#include "sorvane/v1/focus_service.pb.hpp"

namespace sorvane::async {
class Clock;
}

namespace sorvane::focus::sync {

inline constexpr std::string_view kSyncCursorKey = "focus_sync_cursor";

// The call to the service's snapshot method with a bearer token.
using SyncSnapshotCall = std::function<boost::asio::awaitable<
    std::expected<v1::SyncSnapshotResponse, transport::TransportError>>(v1::SyncSnapshotRequest, std::string token)>;

struct PushContext {
  sorvane::db::Pool pool;
  std::int64_t batch_size = 5000;
  std::string device_id;
  std::function<boost::asio::awaitable<std::optional<std::string>>()> access_token;
  SyncSnapshotCall call;
  // Hands a reward list on without waiting; false when full or closed.
  std::function<bool(std::vector<v1::RewardGrant>)> rewards;
  std::shared_ptr<FocusSyncLoopStatus> status;
  std::shared_ptr<async::Clock> clock;  // null: the system clock
};

struct PushCounts {
  std::int64_t accepted = 0;
  std::int64_t rejected = 0;
  std::int64_t local_only = 0;
  std::int64_t deferred = 0;
  bool operator==(const PushCounts&) const = default;
};

struct SnapshotPushOutcome {
  enum class Kind : std::uint8_t { idle, pushed, cursor_reset, no_access_token };
  Kind kind = Kind::idle;
  PushCounts counts;
  bool operator==(const SnapshotPushOutcome&) const = default;
};

struct SnapshotPushError {
  enum class Kind : std::uint8_t { database, service, record_conversion };
  Kind kind = Kind::database;
  std::optional<FocusDbError> db;
  std::optional<transport::TransportError> service;
};

std::string rejection_reason_name(std::int32_t reason);
// UTC millisecond text of a protobuf timestamp, or none when it is no
// representable instant (a leap second only on second 59).
std::optional<std::string> timestamp_to_utc_text(std::int64_t seconds, std::int32_t nanos);
// 00:00 at UTC+8 six days before the UTC+8 date of `now_ms`, as UTC text.
std::string utc8_seven_day_window_start(std::int64_t now_ms);

boost::asio::awaitable<std::expected<SnapshotPushOutcome, SnapshotPushError>> push_usage_snapshot(PushContext& ctx);

}  // namespace sorvane::focus::sync
