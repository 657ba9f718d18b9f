#include "feature/focus/sync/push.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "feature/encryption/stored_constants.hpp"
#include "feature/focus/db/meta.hpp"
#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "feature/focus/model/usage_upload.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::focus::sync {
namespace {

using boost::asio::awaitable;
namespace sdb = sorvane::db;
using Out = std::expected<SnapshotPushOutcome, SnapshotPushError>;

constexpr std::string_view kTarget = "sorvane_client_lib::feature::focus::sync::push";
constexpr std::string_view kReasonNames[] = {
    "REJECTION_REASON_UNSPECIFIED",         "REJECTION_REASON_DUPLICATE",          "REJECTION_REASON_TIME_RANGE_INVALID",
    "REJECTION_REASON_DURATION_EXCEEDED",   "REJECTION_REASON_OVERLAP_EXCEEDED",   "REJECTION_REASON_DEK_VERSION_INVALID",
    "",                                     "REJECTION_REASON_INTERNAL",           "REJECTION_REASON_OUTSIDE_RETENTION_WINDOW",
    "REJECTION_REASON_BLACKLISTED",         "REJECTION_REASON_DURATION_MISMATCH",  "REJECTION_REASON_DEVICE_LIMIT",
};

SnapshotPushError db_error(FocusDbError e) { return {SnapshotPushError::Kind::database, std::move(e), std::nullopt}; }
SnapshotPushError db_error(sdb::Error e) { return db_error(FocusDbError(std::move(e))); }

std::int64_t now_ms(const std::shared_ptr<async::Clock>& clock) {
  const auto t = clock ? clock->wall_now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

struct Verdict {
  std::string id;
  std::string reason;
};

sdb::Result<std::int64_t> mark_pending_before(sdb::Connection& c, std::string_view cutoff, std::string_view reason,
                                              const std::string& now) {
  return c.exec(
      "UPDATE app_usages SET local_dirty = ?1, last_sync_attempt_at = ?2, reject_reason = ?3 WHERE local_dirty = ?4 "
      "AND started_at < ?5",
      3, now, reason, 1, cutoff);
}

sdb::Result<void> mark_attempts(sdb::Connection& c, const std::vector<std::string>& ids, const std::string& now) {
  if (ids.empty()) return {};
  auto tx = SORVANE_TRY(c.begin(sdb::TxMode::immediate));
  for (const auto& id : ids) {
    SORVANE_TRY(c.exec("UPDATE app_usages SET sync_attempt_count = sync_attempt_count + 1, last_sync_attempt_at = ?1 "
                       "WHERE client_event_id = ?2 AND local_dirty = 1",
                       now, id));
  }
  return tx.commit();
}

sdb::Result<void> mark_by_event_id(sdb::Connection& c, int state, const std::vector<Verdict>& entries,
                                   const std::string& now) {
  if (entries.empty()) return {};
  auto tx = SORVANE_TRY(c.begin(sdb::TxMode::immediate));
  for (const auto& e : entries) {
    SORVANE_TRY(c.exec(
        "UPDATE app_usages SET local_dirty = ?1, last_sync_attempt_at = ?2, reject_reason = ?3 WHERE client_event_id = ?4",
        state, now, e.reason, e.id));
  }
  return tx.commit();
}

sdb::Result<void> confirm(sdb::Connection& c, const std::vector<std::string>& ids, const std::string& now) {
  if (ids.empty()) return {};
  auto tx = SORVANE_TRY(c.begin(sdb::TxMode::immediate));
  for (const auto& id : ids) {
    SORVANE_TRY(c.exec("UPDATE app_usages SET local_dirty = 0, last_sync_attempt_at = ?1 WHERE client_event_id = ?2",
                       now, id));
  }
  return tx.commit();
}

using BatchRow = UploadRowColumns;

}  // namespace

std::string rejection_reason_name(std::int32_t reason) {
  if (reason < 0 || reason > 11) reason = 0;
  return std::string(kReasonNames[reason]);
}

std::optional<std::string> timestamp_to_utc_text(std::int64_t seconds, std::int32_t nanos) {
  if (nanos < 0 || nanos > 1'999'999'999) return std::nullopt;
  if (nanos >= 1'000'000'000) {
    if (((seconds % 60) + 60) % 60 != 59) return std::nullopt;
    seconds += 1;
    nanos -= 1'000'000'000;
  }
  return format_utc(UtcInstant{seconds, static_cast<std::uint32_t>(nanos)});
}

std::string utc8_seven_day_window_start(std::int64_t now) {
  const std::int64_t local = now + 8 * 3'600'000LL;
  const std::int64_t day = local >= 0 ? local / 86'400'000 : -((-local + 86'399'999) / 86'400'000);
  return format_utc_millis((day - 6) * 86'400'000 - 8 * 3'600'000LL);
}

awaitable<Out> push_usage_snapshot(PushContext& ctx) {
  auto token = co_await ctx.access_token();
  if (!token) co_return SnapshotPushOutcome{SnapshotPushOutcome::Kind::no_access_token, {}};
  const std::int64_t started_ms = now_ms(ctx.clock);
  auto conn = co_await ctx.pool.acquire();
  if (!conn) co_return std::unexpected(db_error(std::move(conn.error())));

  // Rows that left the upload window stay on this device.
  const std::string window = utc8_seven_day_window_start(started_ms);
  const std::string now = format_utc_millis(started_ms);
  auto retired = co_await conn->run([&](sdb::Connection& c) {
    return mark_pending_before(c, window, "LOCAL_POLICY_NO_LONGER_CLOUD_ELIGIBLE: " + window, now);
  });
  if (!retired) co_return std::unexpected(db_error(std::move(retired.error())));

  std::vector<BatchRow> raw;
  if (ctx.batch_size > 0) {
    auto rows = co_await conn->run([&](sdb::Connection& c) {
      return c.query_all<std::string, std::string, std::string, std::string, std::string, std::string, std::int64_t,
                         sdb::Blob, sdb::Blob, sdb::Blob, sdb::Blob, std::int64_t, std::optional<std::string>>(
          "SELECT id, client_event_id, device_id, bundle_id, started_at, ended_at, COALESCE(duration_ms, "
          "duration_seconds * 1000) AS duration_ms, window_title_ciphertext, window_title_nonce, "
          "document_name_ciphertext, document_name_nonce, dek_version, room_id FROM app_usages WHERE local_dirty = 1 "
          "ORDER BY started_at DESC LIMIT ?1",
          ctx.batch_size);
    });
    if (!rows) co_return std::unexpected(db_error(std::move(rows.error())));
    raw = std::move(*rows);
  }
  if (raw.empty()) co_return SnapshotPushOutcome{SnapshotPushOutcome::Kind::idle, {}};
  std::vector<UsageRow> batch;
  for (auto& r : raw) {
    auto row = decode_focus_upload_row(r);
    if (!row) co_return std::unexpected(db_error(std::move(row.error())));
    batch.push_back(std::move(*row));
  }
  auto cursor = co_await db::read_focus_meta(ctx.pool, std::string(kSyncCursorKey));
  if (!cursor) co_return std::unexpected(db_error(std::move(cursor.error())));

  v1::SyncSnapshotRequest request;
  request.cursor = cursor->value_or("");
  request.time_zone = "Asia/Shanghai";
  request.device_id = ctx.device_id;
  std::set<std::string> batch_ids;
  for (const auto& row : batch) {
    auto record = app_usage_from_row(
        row, {encryption::kAppUsageWindowTitleLabel, encryption::kAppUsageDocumentNameLabel});
    if (!record) co_return std::unexpected(SnapshotPushError{SnapshotPushError::Kind::record_conversion,
                                                             std::move(record.error()), std::nullopt});
    request.records.push_back(std::move(*record));
    batch_ids.insert(row.client_event_id.to_string());
  }
  if (ctx.status) ctx.status->publish({FocusSyncPhase::running, std::nullopt, FocusSyncStep::upload});

  auto reply = co_await ctx.call(std::move(request), std::move(*token));
  const std::vector<std::string> all_ids(batch_ids.begin(), batch_ids.end());
  if (!reply) {
    const auto* rpc = reply.error().rpc();
    if (rpc && rpc->reason == "cursor_expired") {
      auto reset = co_await db::upsert_focus_meta(ctx.pool, std::string(kSyncCursorKey), "");
      if (!reset) co_return std::unexpected(db_error(std::move(reset.error())));
      co_return SnapshotPushOutcome{SnapshotPushOutcome::Kind::cursor_reset, {}};
    }
    const std::string at = format_utc_millis(now_ms(ctx.clock));
    auto marked = co_await conn->run([&](sdb::Connection& c) { return mark_attempts(c, all_ids, at); });
    if (!marked) SLOG_WARN(kTarget, "focus sync attempt count not recorded", {"error", marked.error().to_string()});
    co_return std::unexpected(SnapshotPushError{SnapshotPushError::Kind::service, std::nullopt, reply.error()});
  }

  if (!reply->rewards.empty() && ctx.rewards && !ctx.rewards(reply->rewards)) {
    SLOG_WARN(kTarget, "reward:granted 通道满/关，丢弃本轮奖励动画信号", {"error", "channel full or closed"});
  }

  // Verdicts count only for ids of this batch.
  auto in_batch = [&](std::string_view text) -> std::optional<std::string> {
    auto parsed = ids::Uuid::parse(text);
    if (!parsed) return std::nullopt;
    std::string id = parsed->to_string();
    if (!batch_ids.contains(id)) return std::nullopt;
    return id;
  };
  std::vector<std::string> confirmed;
  std::vector<Verdict> rejected, local_only;
  PushCounts counts;
  bool reset_cursor = false;
  for (const auto& id : reply->accepted_event_ids) {
    if (auto ok = in_batch(id)) confirmed.push_back(*ok);
  }
  for (const auto& r : reply->rejected) {
    const std::int32_t reason = r.reason < 0 || r.reason > 11 ? 0 : r.reason;
    if (reason == 6) {
      reset_cursor = true;
    } else if (reason == 7 || reason == 9) {
      ++counts.deferred;
    } else if (reason == 1) {
      if (auto ok = in_batch(r.client_event_id)) confirmed.push_back(*ok);
    } else if (auto ok = in_batch(r.client_event_id)) {
      std::string text = rejection_reason_name(reason);
      if (!r.detail.empty()) text += ": " + r.detail;
      (reason == 8 ? local_only : rejected).push_back({*ok, std::move(text)});
    }
  }
  counts.accepted = static_cast<std::int64_t>(confirmed.size());
  counts.rejected = static_cast<std::int64_t>(rejected.size());
  counts.local_only = static_cast<std::int64_t>(local_only.size());

  const std::string verdict_at = format_utc_millis(now_ms(ctx.clock));
  auto applied = co_await conn->run([&](sdb::Connection& c) -> sdb::Result<void> {
    SORVANE_TRY(confirm(c, confirmed, verdict_at));
    SORVANE_TRY(mark_by_event_id(c, 2, rejected, verdict_at));
    return mark_by_event_id(c, 3, local_only, verdict_at);
  });
  if (!applied) co_return std::unexpected(db_error(std::move(applied.error())));

  if (reply->upload_eligible_from) {
    const auto& t = *reply->upload_eligible_from;
    if (auto text = timestamp_to_utc_text(t.seconds, t.nanos)) {
      // A cutoff after this push's own time would retire every pending row.
      if (t.seconds * 1000 + t.nanos / 1'000'000 > started_ms) {
        SLOG_WARN(kTarget, "upload_eligible_from lies in the future; ignored", {"upload_eligible_from", *text});
      } else {
        auto n = co_await conn->run([&](sdb::Connection& c) {
          return mark_pending_before(c, *text, "SERVER_UPLOAD_ELIGIBLE_FROM: " + *text, verdict_at);
        });
        if (!n) co_return std::unexpected(db_error(std::move(n.error())));
        counts.local_only += *n;
      }
    }
  }

  std::set<std::string> decided(confirmed.begin(), confirmed.end());
  for (const auto& v : rejected) decided.insert(v.id);
  for (const auto& v : local_only) decided.insert(v.id);
  std::vector<std::string> unanswered;
  for (const auto& id : all_ids) {
    if (!decided.contains(id)) unanswered.push_back(id);
  }
  auto marked = co_await conn->run([&](sdb::Connection& c) { return mark_attempts(c, unanswered, verdict_at); });
  if (!marked) SLOG_WARN(kTarget, "focus sync attempt count not recorded", {"error", marked.error().to_string()});

  if (reset_cursor || !reply->next_cursor.empty()) {
    auto written =
        co_await db::upsert_focus_meta(ctx.pool, std::string(kSyncCursorKey), reset_cursor ? "" : reply->next_cursor);
    if (!written) co_return std::unexpected(db_error(std::move(written.error())));
    if (reset_cursor) co_return SnapshotPushOutcome{SnapshotPushOutcome::Kind::cursor_reset, counts};
  }
  co_return SnapshotPushOutcome{SnapshotPushOutcome::Kind::pushed, counts};
}

}  // namespace sorvane::focus::sync
