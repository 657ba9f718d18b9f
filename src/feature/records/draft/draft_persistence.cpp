#include "feature/records/draft/draft_persistence.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "feature/focus/model/time_texts.hpp"
#include "feature/records/db/draft_commit.hpp"

namespace sorvane::records {

namespace dp = draft_persistence;
using boost::asio::awaitable;

namespace {

std::int64_t unix_ms(dp::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

awaitable<std::expected<dp::SealedDraftTexts, std::string>> RecordsDraftPersistence::seal_draft_texts(
    std::string_view window_title, std::string_view document_name) {
  if (!seal_) co_return std::unexpected(std::string("no cipher for this session"));
  co_return co_await seal_(window_title, document_name);
}

dp::DraftRow RecordsDraftPersistence::build_app_usage_row(const ids::Uuid& event_id, const ids::Uuid& device_id,
                                                          const dp::FocusDraft& draft, dp::SealedDraftTexts sealed,
                                                          dp::WallTime created_at) {
  const std::int64_t start = unix_ms(draft.start);
  // A clock that stepped back must not store a span that ends before it
  // starts; at most eight hours (whole seconds) a row.
  std::int64_t end = std::max(unix_ms(draft.end), start);
  if ((end - start) / 1000 >= 28'801) end = start + 28'800'000;
  const std::int64_t duration_ms = end - start;
  AppUsageDraftRow row;
  row.id = row.client_event_id = event_id.to_string();
  row.device_id = device_id.to_string();
  row.bundle_id = draft.bundle_id;
  row.started_at = focus::format_utc_millis(start);
  row.ended_at = focus::format_utc_millis(end);
  row.duration_ms = duration_ms;
  row.duration_seconds = duration_ms / 1000;
  row.window_title_ciphertext = std::move(sealed.window_title.ciphertext);
  row.window_title_nonce.assign(sealed.window_title.nonce.begin(), sealed.window_title.nonce.end());
  row.document_name_ciphertext = std::move(sealed.document_name.ciphertext);
  row.document_name_nonce.assign(sealed.document_name.nonce.begin(), sealed.document_name.nonce.end());
  row.dek_version = sealed.window_title.key_version;
  if (draft.room_id) row.room_id = draft.room_id->to_string();
  row.created_at = focus::format_utc_millis(unix_ms(created_at));
  return row;
}

awaitable<std::expected<void, dp::DraftWriteError>> RecordsDraftPersistence::commit_focus_draft(
    const dp::DraftRow& any_row, const dp::FocusDraft& draft, const std::optional<dp::RewardEvidence>& evidence) {
  const auto* row = std::any_cast<AppUsageDraftRow>(&any_row);
  if (!row) co_return std::unexpected(dp::DraftWriteError{dp::DraftWriteError::Kind::Other, std::nullopt, "not a row"});
  std::optional<DraftRewardEvidence> reward;
  if (evidence) {
    reward = DraftRewardEvidence{unix_ms(evidence->start), unix_ms(evidence->end), evidence->workspace_lease_generation};
  }
  auto done = co_await records::commit_focus_draft(pool_, *row, draft.display_name, reward);
  if (!done) {
    const auto& e = done.error();
    if (e.kind == sorvane::db::ErrorKind::sqlite) {
      co_return std::unexpected(
          dp::DraftWriteError{dp::DraftWriteError::Kind::Database, std::to_string(e.extended_code), e.message});
    }
    co_return std::unexpected(dp::DraftWriteError{dp::DraftWriteError::Kind::Other, std::nullopt, e.message});
  }
  co_return std::expected<void, dp::DraftWriteError>{};
}

dp::DraftFailureCategory RecordsDraftPersistence::classify_draft_write_error(const dp::DraftWriteError& error) {
  using C = dp::DraftFailureCategory;
  if (error.kind == dp::DraftWriteError::Kind::PoolTimeout) return C::SqliteBusy;
  if (error.kind != dp::DraftWriteError::Kind::Database || !error.code) return C::SqliteWrite;
  std::string_view text = *error.code;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t code = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (ec != std::errc() || end != text.data() + text.size()) return C::SqliteWrite;
  switch (code & 0xff) {
    case 19:
    case 20:
    case 25:
      return C::SqliteInvalid;
    case 5:
    case 6:
      return C::SqliteBusy;
    default:
      return C::SqliteWrite;
  }
}

}  // namespace sorvane::records
