#pragma once
// Focus drafts on their way into the account database: the `app_usages` row
// of one persistence attempt, the classification of a failed write, and the
// draft drain's persistence over the data keys, this conversion and the focus
// records' commit.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assembly/pieces.hpp"
#include "app/draft_persistence/draft_persistence.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::focus {
class EncryptionAdapter;
}

namespace sorvane::assembly {

struct AppUsageDraftRow {
  ids::Uuid id;
  ids::Uuid client_event_id;
  ids::Uuid device_id;
  std::string bundle_id;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_seconds = 0;
  std::optional<std::int64_t> duration_ms;
  std::vector<std::uint8_t> window_title_ciphertext;
  std::array<std::uint8_t, 12> window_title_nonce{};
  std::vector<std::uint8_t> document_name_ciphertext;
  std::array<std::uint8_t, 12> document_name_nonce{};
  std::int32_t dek_version = 0;
  std::string created_at;
  std::optional<ids::Uuid> room_id;
  std::optional<std::string> reject_reason;
};

// Spans over 8 hours (whole seconds) end 8 hours after their start; an end
// before the start becomes the start, with a zero duration.
AppUsageDraftRow app_usage_row_from_draft(const ids::Uuid& event_id, const ids::Uuid& device_id,
                                          const draft_persistence::FocusDraft& draft,
                                          draft_persistence::SealedDraftTexts sealed,
                                          draft_persistence::WallTime created_at);

draft_persistence::DraftFailureCategory classify_draft_write_error(const draft_persistence::DraftWriteError& error);

// The title and the document name sealed with one take of the active key.
std::shared_ptr<draft_persistence::DraftPersistence> new_draft_persistence(
    std::shared_ptr<focus::EncryptionAdapter> adapter, std::shared_ptr<FocusRecordsPiece> records, db::Pool pool);

}  // namespace sorvane::assembly
