#include "feature/focus/evidence/uploaders.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "app/supervise/supervisor.hpp"
#include "feature/focus/model/evidence.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::focus::evidence {

using boost::asio::awaitable;
namespace sdb = sorvane::db;
using Round = std::expected<EvidenceRound, EvidenceError>;

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::focus::evidence";

// One outbox table: its name and its key column (constants, never input).
struct Outbox {
  std::string_view table;
  std::string_view key;
};
constexpr Outbox kRewardOutbox{"reward_focus_evidence", "evidence_id"};
constexpr Outbox kRoomOutbox{"room_focus_evidence", "id"};

std::int64_t now_ms(const std::shared_ptr<async::Clock>& clock) {
  const auto t = clock ? clock->wall_now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t retry_delay_ms(std::int64_t attempts_before) {
  std::int64_t delay = kRetryBaseMs;
  for (std::int64_t i = 0; i < attempts_before && delay < kRetryMaxMs; ++i) delay *= 2;
  return std::min(delay, kRetryMaxMs);
}

proto::Timestamp timestamp_of(std::int64_t ms) {
  const ProtoTime t = proto_time_from_millis(ms);
  return {t.seconds, t.nanos};
}

std::optional<std::string> canonical(std::string_view text) {
  auto parsed = ids::Uuid::parse(text);
  if (!parsed) return std::nullopt;
  return parsed->to_string();
}

EvidenceError db_error(const sdb::Error& e) { return {EvidenceError::Kind::database, e.to_string()}; }

// The entries of one request, by canonical id: the stored key and the
// attempts made so far.
struct Sent {
  std::string stored;
  std::int64_t attempts = 0;
};
using Batch = std::map<std::string, Sent, std::less<>>;

// The outbox after an answer (or before a request, for unreadable
// entries): `done` leave it, the rest of the batch waits for a later try.
awaitable<Round> settle(const sdb::Pool& pool, Outbox box, const Batch& batch, const std::set<std::string>& done,
                        std::int64_t at_ms, EvidenceRound round) {
  const std::string remove = "DELETE FROM " + std::string(box.table) + " WHERE " + std::string(box.key) + " = ?1";
  const std::string later = "UPDATE " + std::string(box.table) +
                            " SET attempt_count = attempt_count + 1, next_attempt_at_ms = ?2 WHERE " +
                            std::string(box.key) + " = ?1";
  std::vector<std::pair<std::string, std::int64_t>> retries;
  std::vector<std::string> removals;
  for (const auto& id : done) {
    if (auto it = batch.find(id); it != batch.end()) removals.push_back(it->second.stored);
  }
  for (const auto& [id, sent] : batch) {
    if (!done.contains(id)) retries.emplace_back(sent.stored, at_ms + retry_delay_ms(sent.attempts));
  }
  auto written = co_await pool.write([&](sdb::Connection& c) -> sdb::Result<void> {
    for (const auto& key : removals) SORVANE_TRY(c.exec(remove, key));
    for (const auto& [key, next] : retries) SORVANE_TRY(c.exec(later, key, next));
    return {};
  });
  if (!written) co_return std::unexpected(db_error(written.error()));
  round.done += static_cast<std::int64_t>(removals.size());
  round.retried += static_cast<std::int64_t>(retries.size());
  co_return round;
}

// Entries whose ids are no UUIDs can never be sent: they leave the outbox.
awaitable<std::expected<void, EvidenceError>> drop_unreadable(const sdb::Pool& pool, Outbox box,
                                                              const std::vector<std::string>& keys) {
  if (keys.empty()) co_return std::expected<void, EvidenceError>{};
  SLOG_WARN(kTarget, "evidence entries with unreadable ids dropped", {"table", box.table},
            {"count", static_cast<std::int64_t>(keys.size())});
  const std::string remove = "DELETE FROM " + std::string(box.table) + " WHERE " + std::string(box.key) + " = ?1";
  auto written = co_await pool.write([&](sdb::Connection& c) -> sdb::Result<void> {
    for (const auto& key : keys) SORVANE_TRY(c.exec(remove, key));
    return {};
  });
  if (!written) co_return std::unexpected(db_error(written.error()));
  co_return std::expected<void, EvidenceError>{};
}

// A round's request with the entries it carries, and the stored keys of
// those that cannot be sent.
template <class Request>
struct Outgoing {
  Request request;
  Batch batch;
  std::vector<std::string> unreadable;
};

// Drops the unreadable entries, sends the rest and settles the outbox with
// the ids `decide` finds done in the answer.
template <class Deps, class Request, class Decide>
awaitable<Round> submit(Deps& deps, Outbox box, Outgoing<Request> out, std::string token, Decide decide) {
  EvidenceRound round{.kind = EvidenceRound::Kind::idle, .unreadable = static_cast<std::int64_t>(out.unreadable.size())};
  if (auto dropped = co_await drop_unreadable(deps.pool, box, out.unreadable); !dropped)
    co_return std::unexpected(dropped.error());
  if (out.batch.empty()) co_return round;
  round.kind = EvidenceRound::Kind::sent;
  round.sent = static_cast<std::int64_t>(out.batch.size());
  auto reply = co_await deps.call(std::move(out.request), std::move(token));
  if (!reply) co_return std::unexpected(EvidenceError{EvidenceError::Kind::service, reply.error().text()});
  co_return co_await settle(deps.pool, box, out.batch, decide(*reply, out.batch), now_ms(deps.clock), round);
}

// Rounds on every tick of the interval; ticks missed while a round ran are
// skipped, not made up.
template <class Deps, class RoundFn>
awaitable<void> run_rounds(Deps& deps, const async::CancellationToken& token, RoundFn round, std::string_view name) {
  std::shared_ptr<async::Clock> clock = deps.clock ? deps.clock : std::make_shared<async::SystemClock>();
  auto next = clock->now();
  while (!token.is_cancelled()) {
    auto ended = co_await supervise::run_unless_cancelled(token, round(deps));
    if (!ended) break;
    if (!*ended) SLOG_WARN(kTarget, "evidence upload round failed", {"task", name}, {"error", ended->error().text});
    const auto after = clock->now();
    do next += kEvidenceInterval;
    while (next <= after);
    if (co_await supervise::sleep_unless_cancelled(*clock, token, next - after) == supervise::WaitEnd::Cancelled) break;
  }
}

}  // namespace

awaitable<Round> upload_reward_evidence_round(RewardUploadDeps& deps) {
  auto token = co_await deps.access_token();
  if (!token) co_return EvidenceRound{.kind = EvidenceRound::Kind::no_token};
  const std::int64_t now = now_ms(deps.clock);
  auto rows = co_await deps.pool.run([&](sdb::Connection& c) {
    return c.query_all<std::string, std::int64_t, std::int64_t, std::int64_t>(
        "SELECT evidence_id, started_at_ms, ended_at_ms, attempt_count FROM reward_focus_evidence WHERE "
        "next_attempt_at_ms <= ?1 ORDER BY started_at_ms, evidence_id LIMIT ?2",
        now, kEvidenceBatch);
  });
  if (!rows) co_return std::unexpected(db_error(rows.error()));
  if (rows->empty()) co_return EvidenceRound{};

  Outgoing<v1::SubmitRewardEvidenceRequest> out;
  out.request.device_id = deps.device_id;
  for (const auto& [stored, started, ended, attempts] : *rows) {
    auto id = canonical(stored);
    if (!id) {
      out.unreadable.push_back(stored);
      continue;
    }
    out.request.evidence.push_back({*id, timestamp_of(started), timestamp_of(ended)});
    out.batch.emplace(*id, Sent{stored, attempts});
  }
  co_return co_await submit(deps, kRewardOutbox, std::move(out), std::move(*token),
                            [&](const v1::SubmitRewardEvidenceResponse& reply, const Batch& batch) {
                              if (!reply.rewards.empty() && deps.rewards && !deps.rewards(reply.rewards)) {
                                SLOG_WARN(kTarget, "reward:granted 通道满/关，丢弃本轮奖励动画信号",
                                          {"error", "channel full or closed"});
                              }
                              std::set<std::string> done;
                              for (const auto& id : reply.accepted_evidence_ids) {
                                if (auto c = canonical(id)) done.insert(*c);
                              }
                              // A refusal is the service's last word on that evidence.
                              for (const auto& r : reply.rejections) {
                                auto c = canonical(r.evidence_id);
                                if (!c || !batch.contains(*c)) continue;
                                SLOG_WARN(kTarget, "reward evidence refused",
                                          {"reason", static_cast<std::int64_t>(r.reason)});
                                done.insert(*c);
                              }
                              return done;
                            });
}

awaitable<Round> upload_room_evidence_round(RoomUploadDeps& deps) {
  auto token = co_await deps.access_token();
  if (!token) co_return EvidenceRound{.kind = EvidenceRound::Kind::no_token};
  const std::int64_t now = now_ms(deps.clock);
  auto rows = co_await deps.pool.run([&](sdb::Connection& c) {
    return c.query_all<std::string, std::string, std::int64_t, std::int64_t, std::int64_t>(
        "SELECT id, room_id, started_at_ms, ended_at_ms, attempt_count FROM room_focus_evidence WHERE device_id = ?1 "
        "AND next_attempt_at_ms <= ?2 ORDER BY started_at_ms, id LIMIT ?3",
        deps.device_id, now, kEvidenceBatch);
  });
  if (!rows) co_return std::unexpected(db_error(rows.error()));
  if (rows->empty()) co_return EvidenceRound{};

  Outgoing<v1::SubmitRoomFocusEvidenceRequest> out;
  out.request.device_id = deps.device_id;
  for (const auto& [stored, room, started, ended, attempts] : *rows) {
    auto id = canonical(stored);
    auto room_id = canonical(room);
    if (!id || !room_id) {
      out.unreadable.push_back(stored);
      continue;
    }
    out.request.items.push_back({*id, *room_id, timestamp_of(started), timestamp_of(ended)});
    out.batch.emplace(*id, Sent{stored, attempts});
  }
  co_return co_await submit(deps, kRoomOutbox, std::move(out), std::move(*token),
                            [](const v1::SubmitRoomFocusEvidenceResponse& reply, const Batch&) {
                              std::set<std::string> done;
                              for (const auto& id : reply.accepted_ids) {
                                if (auto c = canonical(id)) done.insert(*c);
                              }
                              // Final for 1 and 3 to 6; every other reason is tried again.
                              for (const auto& r : reply.rejected) {
                                const bool final_reason = r.reason == 1 || (r.reason >= 3 && r.reason <= 6);
                                if (!final_reason) continue;
                                if (auto c = canonical(r.id)) done.insert(*c);
                              }
                              return done;
                            });
}

awaitable<void> run_reward_evidence_upload(RewardUploadDeps deps, async::CancellationToken token) {
  co_await run_rounds(deps, token, &upload_reward_evidence_round, "focus.reward_upload");
}

awaitable<void> run_room_focus_evidence_upload(RoomUploadDeps deps, async::CancellationToken token) {
  co_await run_rounds(deps, token, &upload_room_evidence_round, "room.focus_evidence_upload");
}

}  // namespace sorvane::focus::evidence
