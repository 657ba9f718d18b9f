#include "feature/records/db/synced_rows.hpp"

namespace sorvane::records {

namespace sdb = sorvane::db;
using boost::asio::awaitable;

namespace {

constexpr std::string_view kUpsertSql =
    "INSERT INTO app_usages (id, client_event_id, device_id, bundle_id, started_at, ended_at, duration_seconds, "
    "window_title_ciphertext, window_title_nonce, document_name_ciphertext, document_name_nonce, dek_version, "
    "local_dirty, last_sync_attempt_at, sync_attempt_count, created_at, room_id, reject_reason) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 0, ?13, 0, ?14, ?15, NULL) "
    "ON CONFLICT(client_event_id) DO UPDATE SET "
    "device_id = excluded.device_id, bundle_id = excluded.bundle_id, started_at = excluded.started_at, "
    "ended_at = excluded.ended_at, duration_seconds = excluded.duration_seconds, room_id = excluded.room_id, "
    "duration_ms = CASE WHEN app_usages.duration_ms / 1000 IS excluded.duration_seconds THEN app_usages.duration_ms "
    "ELSE NULL END, "
    "window_title_ciphertext = CASE WHEN EXISTS (SELECT 1 FROM meta m WHERE m.key = 'window_title_cleared_through:' "
    "|| excluded.bundle_id AND excluded.started_at <= m.value) THEN app_usages.window_title_ciphertext ELSE "
    "excluded.window_title_ciphertext END, "
    "window_title_nonce = CASE WHEN EXISTS (SELECT 1 FROM meta m WHERE m.key = 'window_title_cleared_through:' || "
    "excluded.bundle_id AND excluded.started_at <= m.value) THEN app_usages.window_title_nonce ELSE "
    "excluded.window_title_nonce END, "
    "document_name_ciphertext = CASE WHEN EXISTS (SELECT 1 FROM meta m WHERE m.key = 'window_title_cleared_through:' "
    "|| excluded.bundle_id AND excluded.started_at <= m.value) THEN app_usages.document_name_ciphertext ELSE "
    "excluded.document_name_ciphertext END, "
    "document_name_nonce = CASE WHEN EXISTS (SELECT 1 FROM meta m WHERE m.key = 'window_title_cleared_through:' || "
    "excluded.bundle_id AND excluded.started_at <= m.value) THEN app_usages.document_name_nonce ELSE "
    "excluded.document_name_nonce END, "
    "dek_version = CASE WHEN EXISTS (SELECT 1 FROM meta m WHERE m.key = 'window_title_cleared_through:' || "
    "excluded.bundle_id AND excluded.started_at <= m.value) THEN app_usages.dek_version ELSE excluded.dek_version "
    "END, "
    "local_dirty = 0, last_sync_attempt_at = excluded.last_sync_attempt_at, sync_attempt_count = 0, reject_reason = "
    "NULL "
    "WHERE app_usages.local_dirty = 0 AND (app_usages.device_id IS NOT excluded.device_id OR app_usages.bundle_id IS "
    "NOT excluded.bundle_id OR app_usages.started_at IS NOT excluded.started_at OR app_usages.ended_at IS NOT "
    "excluded.ended_at OR COALESCE(app_usages.duration_ms, app_usages.duration_seconds * 1000) / 1000 IS NOT "
    "excluded.duration_seconds OR (NOT EXISTS (SELECT 1 FROM meta m WHERE m.key = 'window_title_cleared_through:' || "
    "excluded.bundle_id AND excluded.started_at <= m.value) AND (app_usages.window_title_ciphertext IS NOT "
    "excluded.window_title_ciphertext OR app_usages.window_title_nonce IS NOT excluded.window_title_nonce OR "
    "app_usages.document_name_ciphertext IS NOT excluded.document_name_ciphertext OR app_usages.document_name_nonce "
    "IS NOT excluded.document_name_nonce OR app_usages.dek_version IS NOT excluded.dek_version)) OR app_usages.room_id "
    "IS NOT excluded.room_id OR app_usages.sync_attempt_count != 0 OR app_usages.reject_reason IS NOT NULL)";

sdb::Blob blob(const proto::Bytes& b) { return sdb::Blob(b.begin(), b.end()); }

}  // namespace

sdb::Result<std::int64_t> upsert_synced_usage_row(sdb::Connection& c, const focus::LocalUsageRecord& r,
                                                  std::string_view now) {
  SORVANE_TRY(c.exec(
      "INSERT INTO app_meta (bundle_id, display_name, created_at) VALUES (?1, ?1, ?2) ON CONFLICT(bundle_id) DO NOTHING",
      r.bundle_id, now));
  std::optional<std::string> room;
  if (r.room_id) room = r.room_id->to_string();
  return c.exec(kUpsertSql, r.id.to_string(), r.client_event_id.to_string(), r.device_id.to_string(), r.bundle_id,
                r.started_at_text, r.ended_at_text, std::int64_t{r.duration_seconds}, blob(r.window_title_ciphertext),
                blob(r.window_title_nonce), blob(r.document_name_ciphertext), blob(r.document_name_nonce),
                std::int64_t{r.dek_version}, now, r.ended_at_text, room);
}

awaitable<sdb::Result<StoredArchivedDay>> store_archived_day_records(
    const sdb::Pool& pool, std::string business_date, std::vector<focus::LocalUsageRecord> records, bool empty,
    bool write_marker, std::string now,
    std::function<sdb::Result<void>(sdb::Connection&, const StoredArchivedDay&)> then) {
  co_return co_await pool.run([&](sdb::Connection& c) -> sdb::Result<StoredArchivedDay> {
    SORVANE_TRY(c.exec("DELETE FROM focus_archived_restore_days WHERE business_date = ?1 AND state = 'EMPTY'",
                       business_date));
    auto marker = SORVANE_TRY(c.query_one<std::string, std::int64_t>(
        "SELECT state, returned_record_count FROM focus_archived_restore_days WHERE business_date = ?1",
        business_date));
    StoredArchivedDay out;
    if (marker) {
      out.marker = std::get<0>(*marker) == "EMPTY" ? ArchivedDayMarker::empty : ArchivedDayMarker::ready;
      out.returned_record_count = std::get<1>(*marker);
      out.already_restored = true;
    } else {
      std::int64_t changed = 0;
      for (const auto& r : records) changed += SORVANE_TRY(upsert_synced_usage_row(c, r, now));
      out.rows_changed = changed > 0;
      if (write_marker) {
        out.marker = empty ? ArchivedDayMarker::empty : ArchivedDayMarker::ready;
        out.returned_record_count = static_cast<std::int64_t>(records.size());
        SORVANE_TRY(c.exec(
            "INSERT INTO focus_archived_restore_days (business_date, state, returned_record_count, restored_at) "
            "VALUES (?1, ?2, ?3, ?4)",
            business_date, std::string_view(empty ? "EMPTY" : "READY"), out.returned_record_count, now));
      }
    }
    if (then) SORVANE_TRY(then(c, out));
    return out;
  });
}

}  // namespace sorvane::records
