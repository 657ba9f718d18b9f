#include "app/assembly/draft_rows.hpp"

#include <algorithm>

#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/encryption/stored_constants.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"

namespace sorvane::assembly {

namespace {

std::optional<draft_persistence::SealedText> sealed_text(const focus::EncryptedPayload& payload) {
  if (payload.nonce.size() != 12) return std::nullopt;
  draft_persistence::SealedText out;
  out.ciphertext = payload.ciphertext;
  std::ranges::copy(payload.nonce, out.nonce.begin());
  out.key_version = payload.dek_version;
  return out;
}

}  // namespace

boost::asio::awaitable<std::expected<draft_persistence::SealedDraftTexts, std::string>> seal_draft_texts(
    std::shared_ptr<focus::EncryptionAdapter> adapter, std::string_view window_title, std::string_view document_name) {
  auto active = co_await adapter->key_manager()->active_dek();
  if (!active) co_return std::unexpected(active.error().display());
  const focus::NonceSource random = vault::os_random_source();
  auto title = focus::seal_field_plaintext(window_title, active->key, active->version, adapter->user_id(),
                                           encryption::kAppUsageWindowTitleLabel, random);
  auto document = focus::seal_field_plaintext(document_name, active->key, active->version, adapter->user_id(),
                                              encryption::kAppUsageDocumentNameLabel, random);
  if (!title || !document) co_return std::unexpected(std::string(focus::display(focus::FieldCodecError::EncryptFailed)));
  auto t = sealed_text({title->ciphertext, title->nonce, title->dek_version});
  auto d = sealed_text({document->ciphertext, document->nonce, document->dek_version});
  if (!t || !d) co_return std::unexpected(std::string(focus::display(focus::FieldCodecError::NonceFailed)));
  co_return draft_persistence::SealedDraftTexts{std::move(*t), std::move(*d)};
}

}  // namespace sorvane::assembly
