#include "feature/records/db/draft_commit.hpp"

#include "feature/records/db/day_rollup.hpp"

namespace sorvane::records {

namespace sdb = sorvane::db;
using boost::asio::awaitable;

awaitable<sdb::Result<bool>> commit_focus_draft(const sdb::Pool& pool, AppUsageDraftRow row, std::string display_name,
                                                std::optional<DraftRewardEvidence> evidence) {
  co_return co_await pool.write([&](sdb::Connection& c) -> sdb::Result<bool> {
    auto seen = SORVANE_TRY(
        c.query_one<std::int64_t>("SELECT 1 FROM app_usages WHERE client_event_id = ?1", row.client_event_id));
    if (seen) return false;
    SORVANE_TRY(c.exec(
        "INSERT INTO app_meta (bundle_id, display_name, created_at) VALUES (?1, ?2, ?3) ON CONFLICT(bundle_id) DO "
        "UPDATE SET display_name = excluded.display_name",
        row.bundle_id, display_name, row.created_at));
    SORVANE_TRY(c.exec(
        "INSERT INTO app_usages (id, client_event_id, device_id, bundle_id, started_at, ended_at, duration_seconds, "
        "duration_ms, window_title_ciphertext, window_title_nonce, document_name_ciphertext, document_name_nonce, "
        "dek_version, room_id, local_dirty, sync_attempt_count, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12, ?13, ?14, 1, 0, ?15)",
        row.id, row.client_event_id, row.device_id, row.bundle_id, row.started_at, row.ended_at, row.duration_seconds,
        row.duration_ms, row.window_title_ciphertext, row.window_title_nonce, row.document_name_ciphertext,
        row.document_name_nonce, row.dek_version, row.room_id, row.created_at));
    const auto start = parse_utc_ms_text(row.started_at);
    const auto end = parse_utc_ms_text(row.ended_at);
    const auto created = parse_utc_ms_text(row.created_at).value_or(0);
    if (evidence && evidence->started_at_ms < evidence->ended_at_ms) {
      SORVANE_TRY(c.exec(
          "INSERT INTO reward_focus_evidence (evidence_id, started_at_ms, ended_at_ms, workspace_lease_generation, "
          "created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(evidence_id) DO NOTHING",
          row.client_event_id, evidence->started_at_ms, evidence->ended_at_ms, evidence->workspace_lease_generation,
          created));
    }
    // A span in a room is evidence of focusing there.
    if (row.room_id && start && end && *start < *end) {
      SORVANE_TRY(c.exec(
          "INSERT INTO room_focus_evidence (id, device_id, room_id, started_at_ms, ended_at_ms, created_at_ms) VALUES "
          "(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO NOTHING",
          row.client_event_id, row.device_id, *row.room_id, *start, *end, created));
    }
    return true;
  });
}

}  // namespace sorvane::records
