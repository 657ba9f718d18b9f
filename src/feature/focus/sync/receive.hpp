#pragma once

// The receive half of a focus sync round: records of the account's other
// devices pulled after the stored sequence, stored confirmed, the
// sequence moved only past what was stored.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/focus_db_error.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/transport/transport_error.hpp"
#include "sorvane/v1/focus_service.pb.hpp"

namespace sorvane::async {
class Clock;
}

namespace sorvane::focus::sync {

inline constexpr std::string_view kRecentSeqKey = "focus_recent_records_after_sync_seq";
inline constexpr std::int32_t kPullLimit = 500;
inline constexpr int kPullPagesPerRound = 10;

using PullRecentCall = std::function<boost::asio::awaitable<
    std::expected<v1::PullRecentRecordsResponse, transport::TransportError>>(v1::PullRecentRecordsRequest, std::string token)>;

struct ReceiveContext {
  sorvane::db::Pool pool;
  std::string token;
  PullRecentCall call;
  std::shared_ptr<async::Clock> clock;
};

struct ReceiveOutcome {
  std::int64_t stored = 0;    // rows written or changed
  std::int64_t skipped = 0;   // records that do not decode
  int pages = 0;
  bool rows_changed() const { return stored > 0; }
};

struct ReceiveError {
  enum class Kind : std::uint8_t { database, service, invalid_response };
  Kind kind = Kind::database;
  std::string text;  // never a record's content
  std::optional<transport::TransportError> service;
};

boost::asio::awaitable<std::expected<ReceiveOutcome, ReceiveError>> pull_recent_records(ReceiveContext& ctx);

}  // namespace sorvane::focus::sync
