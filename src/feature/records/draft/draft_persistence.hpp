#pragma once

// The focus records' side of the draft drain: sealing through the
// account's cipher, the row of a draft, its one-transaction commit and the
// classification of a failed write.

#include <functional>
#include <memory>

#include "app/draft_persistence/draft_persistence.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::records {

class RecordsDraftPersistence final : public draft_persistence::DraftPersistence {
 public:
  using Seal = std::function<boost::asio::awaitable<std::expected<draft_persistence::SealedDraftTexts, std::string>>(
      std::string_view window_title, std::string_view document_name)>;
  RecordsDraftPersistence(sorvane::db::Pool pool, Seal seal) : pool_(std::move(pool)), seal_(std::move(seal)) {}

  boost::asio::awaitable<std::expected<draft_persistence::SealedDraftTexts, std::string>> seal_draft_texts(
      std::string_view window_title, std::string_view document_name) override;
  draft_persistence::DraftRow build_app_usage_row(const ids::Uuid& event_id, const ids::Uuid& device_id,
                                                  const draft_persistence::FocusDraft& draft,
                                                  draft_persistence::SealedDraftTexts sealed,
                                                  draft_persistence::WallTime created_at) override;
  boost::asio::awaitable<std::expected<void, draft_persistence::DraftWriteError>> commit_focus_draft(
      const draft_persistence::DraftRow& row, const draft_persistence::FocusDraft& draft,
      const std::optional<draft_persistence::RewardEvidence>& evidence) override;
  draft_persistence::DraftFailureCategory classify_draft_write_error(
      const draft_persistence::DraftWriteError& error) override;

 private:
  sorvane::db::Pool pool_;
  Seal seal_;
};

}  // namespace sorvane::records
