#pragma once
// A stored usage row in the form the focus sync and the local backup send.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "feature/focus/model/focus_db_error.hpp"
#include "kernel/db/row.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/proto/wire.hpp"
#include "sorvane/v1/focus_service.pb.hpp"

namespace sorvane::focus {

struct UsageRow {
  ids::Uuid id;
  ids::Uuid client_event_id;
  std::string device_id;
  std::string bundle_id;
  std::string started_at;
  std::string ended_at;
  std::int32_t duration_seconds = 0;
  proto::Bytes window_title_ciphertext;
  proto::Bytes window_title_nonce;
  proto::Bytes document_name_ciphertext;
  proto::Bytes document_name_nonce;
  std::int32_t dek_version = 0;
  std::optional<ids::Uuid> room_id;
};

// The associated-data labels of the two sealed app-usage columns; the
// encryption module owns their text, the same for sealing and opening.
struct AppUsageLabels {
  std::string_view window_title;
  std::string_view document_name;
};

// The stored columns of an upload row, in this order: "id",
// "client_event_id", "device_id", "bundle_id", "started_at", "ended_at",
// "duration_ms", the title's and the document's ciphertext and nonce,
// "dek_version", "room_id".
using UploadRowColumns =
    std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, std::int64_t,
               sorvane::db::Blob, sorvane::db::Blob, sorvane::db::Blob, sorvane::db::Blob, std::int64_t,
               std::optional<std::string>>;
// Fails with the uuid kind for an id that is no UUID.
std::expected<UsageRow, FocusDbError> decode_focus_upload_row(UploadRowColumns& columns);

// Fails with the time kind "parse `<text>`: <reason>" for a stored time that
// does not read as RFC 3339.
std::expected<v1::AppUsageRecord, FocusDbError> app_usage_from_row(const UsageRow& row, AppUsageLabels labels);

}  // namespace sorvane::focus
