#pragma once
// Focus records that come back from the service, checked field by field
// before they are stored, and the checks of one restored history day.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/reply_forms.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/proto/message.hpp"
#include "sorvane/v1/focus_service.pb.hpp"

namespace sorvane::focus {

struct LocalUsageRecord {
  ids::Uuid id;
  ids::Uuid client_event_id;
  ids::Uuid device_id;
  std::string bundle_id;
  std::string started_at_text;
  UtcInstant started_at;
  std::string ended_at_text;
  UtcInstant ended_at;
  std::int32_t duration_seconds = 0;
  proto::Bytes window_title_ciphertext;
  proto::Bytes window_title_nonce;
  proto::Bytes document_name_ciphertext;
  proto::Bytes document_name_nonce;
  std::int32_t dek_version = 0;
  std::optional<ids::Uuid> room_id;
  bool operator==(const LocalUsageRecord&) const = default;
};

// The decode error's text names the field, never its value, so it may be
// logged.
struct SyncRecordError {
  std::string text;
  bool operator==(const SyncRecordError&) const = default;
};

std::expected<ids::Uuid, SyncRecordError> parse_nonzero_uuid(std::string_view field, std::string_view text);
std::expected<std::pair<std::string, UtcInstant>, SyncRecordError> proto_timestamp_text(
    std::string_view field, const std::optional<proto::Timestamp>& ts);
std::expected<LocalUsageRecord, SyncRecordError> decode_synced_usage_record(const v1::CloudAppUsageRecord& r);

// What one history day's reply has already used.
struct HistoryDaySeen {
  std::set<ids::Uuid> ids;
  std::set<ids::Uuid> client_event_ids;
  std::set<std::int64_t> sync_seqs;
};
// The decoded records in reply order, or "invalid history day response" for
// any bad record, one outside [day_start, day_end) or a repeated id, client
// event id or sync sequence.
std::expected<std::vector<LocalUsageRecord>, std::string> check_history_day_records(
    const std::vector<v1::CloudAppUsageRecord>& records, UtcInstant day_start, UtcInstant day_end,
    HistoryDaySeen& seen);

// One row per application, ascending by bundle_id; a missing total gives 0,
// a missing name the bundle_id, a missing category "unknown".
std::vector<AppUsageRow> build_app_usage_rows(std::map<std::string, std::map<std::string, std::int64_t>> per_app,
                                              const std::map<std::string, std::int64_t>& totals,
                                              const std::unordered_map<std::string, std::string>& names);

}  // namespace sorvane::focus
