#include "app/assembly/draft_rows.hpp"

#include <algorithm>
#include <charconv>

#include "app/assembly/day_seed.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/encryption/stored_constants.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;
using namespace std::chrono;
using draft_persistence::DraftFailureCategory;
using draft_persistence::DraftWriteError;

namespace {

constexpr auto kMaxSpan = seconds(28'800);

UtcNanos utc(draft_persistence::WallTime t) { return time_point_cast<nanoseconds>(t); }

// A signed 32-bit decimal, one sign allowed, nothing else.
std::optional<std::int32_t> result_code(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text == "-") return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<draft_persistence::SealedText> sealed_text(const focus::EncryptedPayload& payload) {
  if (payload.nonce.size() != 12) return std::nullopt;
  draft_persistence::SealedText out;
  out.ciphertext = payload.ciphertext;
  std::ranges::copy(payload.nonce, out.nonce.begin());
  out.key_version = payload.dek_version;
  return out;
}

class AssemblyDraftPersistence final : public draft_persistence::DraftPersistence {
 public:
  AssemblyDraftPersistence(std::shared_ptr<focus::EncryptionAdapter> adapter,
                           std::shared_ptr<FocusRecordsPiece> records, db::Pool pool)
      : adapter_(std::move(adapter)), records_(std::move(records)), pool_(std::move(pool)) {}

  asio::awaitable<std::expected<draft_persistence::SealedDraftTexts, std::string>> seal_draft_texts(
      std::string_view window_title, std::string_view document_name) override {
    // One take of the active key for both, so the row has one version.
    auto active = co_await adapter_->key_manager()->active_dek();
    if (!active) co_return std::unexpected(active.error().display());
    const focus::NonceSource random = vault::os_random_source();
    auto title = focus::seal_field_plaintext(window_title, active->key, active->version, adapter_->user_id(),
                                             encryption::kAppUsageWindowTitleLabel, random);
    auto document = focus::seal_field_plaintext(document_name, active->key, active->version, adapter_->user_id(),
                                                encryption::kAppUsageDocumentNameLabel, random);
    if (!title || !document) co_return std::unexpected(std::string(focus::display(focus::FieldCodecError::EncryptFailed)));
    auto t = sealed_text({title->ciphertext, title->nonce, title->dek_version});
    auto d = sealed_text({document->ciphertext, document->nonce, document->dek_version});
    if (!t || !d) co_return std::unexpected(std::string(focus::display(focus::FieldCodecError::NonceFailed)));
    co_return draft_persistence::SealedDraftTexts{std::move(*t), std::move(*d)};
  }

  draft_persistence::DraftRow build_app_usage_row(const ids::Uuid& event_id, const ids::Uuid& device_id,
                                                  const draft_persistence::FocusDraft& draft,
                                                  draft_persistence::SealedDraftTexts sealed,
                                                  draft_persistence::WallTime created_at) override {
    return app_usage_row_from_draft(event_id, device_id, draft, std::move(sealed), created_at);
  }

  asio::awaitable<std::expected<void, DraftWriteError>> commit_focus_draft(
      const draft_persistence::DraftRow& row, const draft_persistence::FocusDraft& draft,
      const std::optional<draft_persistence::RewardEvidence>& evidence) override {
    return records_->commit_focus_draft(pool_, row, draft, evidence);
  }

  DraftFailureCategory classify_draft_write_error(const DraftWriteError& error) override {
    return assembly::classify_draft_write_error(error);
  }

 private:
  std::shared_ptr<focus::EncryptionAdapter> adapter_;
  std::shared_ptr<FocusRecordsPiece> records_;
  db::Pool pool_;
};

}  // namespace

AppUsageDraftRow app_usage_row_from_draft(const ids::Uuid& event_id, const ids::Uuid& device_id,
                                          const draft_persistence::FocusDraft& draft,
                                          draft_persistence::SealedDraftTexts sealed,
                                          draft_persistence::WallTime created_at) {
  const UtcNanos start = utc(draft.start);
  // A clock that stepped back must not store a span that ends before it starts.
  UtcNanos end = std::max(utc(draft.end), start);
  if (floor<seconds>(end - start) > kMaxSpan) end = start + kMaxSpan;
  const std::int64_t duration_ms = duration_cast<milliseconds>(end - start).count();

  AppUsageDraftRow row;
  row.id = event_id;
  row.client_event_id = event_id;
  row.device_id = device_id;
  row.bundle_id = draft.bundle_id;
  row.started_at = format_utc_millis(start);
  row.ended_at = format_utc_millis(end);
  row.duration_ms = duration_ms;
  row.duration_seconds = duration_ms / 1000;
  row.window_title_ciphertext = std::move(sealed.window_title.ciphertext);
  row.window_title_nonce = sealed.window_title.nonce;
  row.document_name_ciphertext = std::move(sealed.document_name.ciphertext);
  row.document_name_nonce = sealed.document_name.nonce;
  row.dek_version = sealed.window_title.key_version;
  row.created_at = format_utc_millis(utc(created_at));
  row.room_id = draft.room_id;
  return row;
}

DraftFailureCategory classify_draft_write_error(const DraftWriteError& error) {
  if (error.kind == DraftWriteError::Kind::PoolTimeout) return DraftFailureCategory::SqliteBusy;
  if (error.kind != DraftWriteError::Kind::Database || !error.code) return DraftFailureCategory::SqliteWrite;
  const std::optional<std::int32_t> code = result_code(*error.code);
  if (!code) return DraftFailureCategory::SqliteWrite;
  switch (static_cast<std::uint32_t>(*code) & 0xff) {
    case 5:
    case 6:
      return DraftFailureCategory::SqliteBusy;
    case 19:
    case 20:
    case 25:
      return DraftFailureCategory::SqliteInvalid;
    default:
      return DraftFailureCategory::SqliteWrite;
  }
}

std::shared_ptr<draft_persistence::DraftPersistence> new_draft_persistence(
    std::shared_ptr<focus::EncryptionAdapter> adapter, std::shared_ptr<FocusRecordsPiece> records, db::Pool pool) {
  return std::make_shared<AssemblyDraftPersistence>(std::move(adapter), std::move(records), std::move(pool));
}

}  // namespace sorvane::assembly
