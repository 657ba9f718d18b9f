#pragma once

// The two evidence outboxes' uploaders: every 30 s (ticks missed while a
// round ran are skipped) the due entries go to the service, oldest start
// first; what the service took or refused for good leaves the outbox, the
// rest waits a growing pause before it is sent again.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kernel/async/cancellation.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/transport/transport_error.hpp"
#include "sorvane/v1/focus_service.pb.hpp"
#include "sorvane/v1/room_service.pb.hpp"

namespace sorvane::async {
class Clock;
}

namespace sorvane::focus::evidence {

inline constexpr std::chrono::seconds kEvidenceInterval{30};
inline constexpr std::int64_t kEvidenceBatch = 100;
// An entry without a final answer waits 30 s, doubling per attempt, at most
// an hour.
inline constexpr std::int64_t kRetryBaseMs = 30'000;
inline constexpr std::int64_t kRetryMaxMs = 3'600'000;

template <class Request, class Reply>
using EvidenceCall = std::function<boost::asio::awaitable<std::expected<Reply, transport::TransportError>>(
    Request, std::string token)>;
using RewardEvidenceCall = EvidenceCall<v1::SubmitRewardEvidenceRequest, v1::SubmitRewardEvidenceResponse>;
using RoomEvidenceCall = EvidenceCall<v1::SubmitRoomFocusEvidenceRequest, v1::SubmitRoomFocusEvidenceResponse>;

using AccessTokenFn = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

// Each with the account database, this device's id (canonical UUID text),
// the session's token (none: no round this tick) and the clock (null: the
// system clock).
struct RewardUploadDeps {
  sorvane::db::Pool pool;
  std::string device_id;
  AccessTokenFn access_token;
  std::shared_ptr<async::Clock> clock;
  RewardEvidenceCall call;
  // Hands the granted rewards on without waiting; false when full or closed.
  std::function<bool(std::vector<v1::RewardGrant>)> rewards;
};

struct RoomUploadDeps {
  sorvane::db::Pool pool;
  std::string device_id;
  AccessTokenFn access_token;
  std::shared_ptr<async::Clock> clock;
  RoomEvidenceCall call;
};

struct EvidenceRound {
  enum class Kind : std::uint8_t { idle, sent, no_token };
  Kind kind = Kind::idle;
  std::int64_t sent = 0;
  std::int64_t done = 0;      // taken or refused for good: removed
  std::int64_t retried = 0;   // left for a later attempt
  std::int64_t unreadable = 0;  // entries whose ids are no UUIDs: removed
  bool operator==(const EvidenceRound&) const = default;
};

struct EvidenceError {
  enum class Kind : std::uint8_t { database, service };
  Kind kind = Kind::database;
  std::string text;  // never an entry's content
};

boost::asio::awaitable<std::expected<EvidenceRound, EvidenceError>> upload_reward_evidence_round(
    RewardUploadDeps& deps);
boost::asio::awaitable<std::expected<EvidenceRound, EvidenceError>> upload_room_evidence_round(RoomUploadDeps& deps);

// Rounds until `token` is cancelled; a round cut short by it changes nothing.
boost::asio::awaitable<void> run_reward_evidence_upload(RewardUploadDeps deps, async::CancellationToken token);
boost::asio::awaitable<void> run_room_focus_evidence_upload(RoomUploadDeps deps, async::CancellationToken token);

}  // namespace sorvane::focus::evidence
