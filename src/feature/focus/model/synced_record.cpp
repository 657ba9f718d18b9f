#include "feature/focus/model/synced_record.hpp"

#include "feature/focus/model/presets.hpp"
#include "feature/focus/model/usage_sums.hpp"
#include "kernel/result/try.hpp"

namespace sorvane::focus {

namespace {

std::unexpected<SyncRecordError> fail(std::string text) { return std::unexpected(SyncRecordError{std::move(text)}); }

}  // namespace

std::expected<ids::Uuid, SyncRecordError> parse_nonzero_uuid(std::string_view field, std::string_view text) {
  auto u = ids::Uuid::parse(text);
  if (!u || u->is_nil()) return fail(std::string(field) + " 不是有效非零 UUID");
  return *u;
}

std::expected<std::pair<std::string, UtcInstant>, SyncRecordError> proto_timestamp_text(
    std::string_view field, const std::optional<proto::Timestamp>& ts) {
  if (!ts) return fail(std::string(field) + " 缺失");
  if (ts->nanos < 0 || ts->nanos > 999'999'999) return fail(std::string(field) + ".nanos 越界");
  const UtcInstant t{ts->seconds, static_cast<std::uint32_t>(ts->nanos)};
  auto text = format_utc(t);
  if (!text) return fail(std::string(field) + " 越界");
  return std::pair{std::move(*text), t};
}

std::expected<LocalUsageRecord, SyncRecordError> decode_synced_usage_record(const v1::CloudAppUsageRecord& r) {
  if (r.sync_seq < 1) return fail("sync_seq 必须为正数");
  if (!r.record) return fail("record 缺失");
  const v1::AppUsageRecord& rec = *r.record;
  LocalUsageRecord out;
  out.id = SORVANE_TRY(parse_nonzero_uuid("id", rec.id));
  out.client_event_id = SORVANE_TRY(parse_nonzero_uuid("client_event_id", rec.client_event_id));
  out.device_id = SORVANE_TRY(parse_nonzero_uuid("device_id", rec.device_id));
  if (rec.bundle_id.empty()) return fail("bundle_id 为空");
  if (rec.duration_seconds < 0) return fail("duration_seconds 为负");
  std::tie(out.started_at_text, out.started_at) = SORVANE_TRY(proto_timestamp_text("started_at", rec.started_at));
  std::tie(out.ended_at_text, out.ended_at) = SORVANE_TRY(proto_timestamp_text("ended_at", rec.ended_at));
  if (!(out.started_at < out.ended_at)) return fail("started_at 必须早于 ended_at");
  if (!rec.window_title) return fail("window_title 缺失");
  if (!rec.document_name) return fail("document_name 缺失");
  if (rec.window_title->dek_version != rec.document_name->dek_version) return fail("两段密文的 dek_version 不一致");
  if (!rec.room_id.empty()) out.room_id = SORVANE_TRY(parse_nonzero_uuid("room_id", rec.room_id));
  out.bundle_id = rec.bundle_id;
  out.duration_seconds = rec.duration_seconds;
  out.window_title_ciphertext = rec.window_title->ciphertext;
  out.window_title_nonce = rec.window_title->nonce;
  out.document_name_ciphertext = rec.document_name->ciphertext;
  out.document_name_nonce = rec.document_name->nonce;
  out.dek_version = rec.window_title->dek_version;
  return out;
}

std::expected<std::vector<LocalUsageRecord>, std::string> check_history_day_records(
    const std::vector<v1::CloudAppUsageRecord>& records, UtcInstant day_start, UtcInstant day_end,
    HistoryDaySeen& seen) {
  const std::string refused = "invalid history day response";
  std::vector<LocalUsageRecord> out;
  out.reserve(records.size());
  for (const v1::CloudAppUsageRecord& r : records) {
    auto decoded = decode_synced_usage_record(r);
    if (!decoded) return std::unexpected(refused);
    if (decoded->started_at < day_start || !(decoded->started_at < day_end)) return std::unexpected(refused);
    if (!seen.ids.insert(decoded->id).second) return std::unexpected(refused);
    if (!seen.client_event_ids.insert(decoded->client_event_id).second) return std::unexpected(refused);
    if (!seen.sync_seqs.insert(r.sync_seq).second) return std::unexpected(refused);
    out.push_back(std::move(*decoded));
  }
  return out;
}

std::vector<AppUsageRow> build_app_usage_rows(std::map<std::string, std::map<std::string, std::int64_t>> per_app,
                                              const std::map<std::string, std::int64_t>& totals,
                                              const std::unordered_map<std::string, std::string>& names) {
  std::vector<AppUsageRow> out;
  out.reserve(per_app.size());
  while (!per_app.empty()) {
    auto node = per_app.extract(per_app.begin());
    AppUsageRow row;
    auto total = totals.find(node.key());
    row.total_seconds = total == totals.end() ? 0 : total->second;
    auto name = names.find(node.key());
    row.display_name = name == names.end() ? node.key() : name->second;
    const StarterPreset* preset = app_category_of(node.key());
    row.app_category = preset ? std::string(preset->category) : "unknown";
    row.per_device = device_seconds_list(node.mapped(), row.total_seconds);
    row.bundle_id = std::move(node.key());
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace sorvane::focus
