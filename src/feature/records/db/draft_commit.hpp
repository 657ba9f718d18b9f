#pragma once

// The durable write of one finished focus span: its `app_usages` row, the
// application's `app_meta` entry and its reward and room evidence, in one
// immediate transaction. The row's `client_event_id` is the idempotency
// key: a span written before inserts nothing.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kernel/db/pool.hpp"

namespace sorvane::records {

struct AppUsageDraftRow {
  std::string id;
  std::string client_event_id;
  std::string device_id;
  std::string bundle_id;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_seconds = 0;
  std::int64_t duration_ms = 0;
  sorvane::db::Blob window_title_ciphertext, window_title_nonce;
  sorvane::db::Blob document_name_ciphertext, document_name_nonce;
  std::int64_t dek_version = 0;
  std::optional<std::string> room_id;
  std::string created_at;
};

struct DraftRewardEvidence {
  std::int64_t started_at_ms = 0;
  std::int64_t ended_at_ms = 0;
  std::int64_t workspace_lease_generation = 0;
};

// True when the row was written, false when its client event id was
// already there (nothing changed then).
boost::asio::awaitable<sorvane::db::Result<bool>> commit_focus_draft(
    const sorvane::db::Pool& pool, AppUsageDraftRow row, std::string display_name,
    std::optional<DraftRewardEvidence> evidence);

}  // namespace sorvane::records
