#include "feature/focus/model/usage_upload.hpp"

#include "feature/focus/model/time_texts.hpp"
#include "kernel/result/try.hpp"

namespace sorvane::focus {

namespace {

proto::Timestamp to_proto(UtcInstant t) { return {t.seconds, static_cast<std::int32_t>(t.nanos)}; }

}  // namespace

std::expected<UsageRow, FocusDbError> decode_focus_upload_row(UploadRowColumns& columns) {
  auto& [id, event, device, bundle, started, ended, duration, wt, wn, dt, dn, dek, room] = columns;
  auto uuid = [](const std::string& text) -> std::expected<ids::Uuid, FocusDbError> {
    auto parsed = ids::Uuid::parse(text);
    if (!parsed) return std::unexpected(FocusDbError::invalid_uuid(text + ": " + parsed.error()));
    return *parsed;
  };
  UsageRow row;
  row.id = SORVANE_TRY(uuid(id));
  row.client_event_id = SORVANE_TRY(uuid(event));
  row.device_id = SORVANE_TRY(uuid(device)).to_string();
  row.bundle_id = std::move(bundle);
  row.started_at = std::move(started);
  row.ended_at = std::move(ended);
  row.duration_seconds = static_cast<std::int32_t>(duration / 1000);
  row.window_title_ciphertext.assign(wt.begin(), wt.end());
  row.window_title_nonce.assign(wn.begin(), wn.end());
  row.document_name_ciphertext.assign(dt.begin(), dt.end());
  row.document_name_nonce.assign(dn.begin(), dn.end());
  row.dek_version = static_cast<std::int32_t>(dek);
  if (room) row.room_id = SORVANE_TRY(uuid(*room));
  return row;
}

std::expected<v1::AppUsageRecord, FocusDbError> app_usage_from_row(const UsageRow& row, AppUsageLabels labels) {
  const UtcInstant started = SORVANE_TRY(parse_utc_timestamp(row.started_at));
  const UtcInstant ended = SORVANE_TRY(parse_utc_timestamp(row.ended_at));
  v1::AppUsageRecord out;
  out.id = row.id.to_string();
  out.client_event_id = row.client_event_id.to_string();
  out.bundle_id = row.bundle_id;
  out.started_at = to_proto(started);
  out.ended_at = to_proto(ended);
  out.duration_seconds = row.duration_seconds;
  out.window_title = v1::EncryptedBlob{row.window_title_ciphertext, row.window_title_nonce, row.dek_version,
                                       std::string(labels.window_title)};
  out.document_name = v1::EncryptedBlob{row.document_name_ciphertext, row.document_name_nonce, row.dek_version,
                                        std::string(labels.document_name)};
  out.room_id = row.room_id ? row.room_id->to_string() : std::string();
  return out;
}

}  // namespace sorvane::focus
