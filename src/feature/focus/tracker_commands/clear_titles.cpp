#include "feature/focus/tracker_commands/clear_titles.hpp"

#include <string>

#include "feature/focus/model/time_texts.hpp"

namespace sorvane::focus {

namespace {

constexpr std::int64_t kBatch = 500;
constexpr std::string_view kMetaPrefix = "window_title_cleared_through:";

CommandError db_failure(const db::Error& e) { return cmd_error_focus_db(FocusDbError(e)); }

}  // namespace

std::expected<std::uint64_t, CommandError> clear_app_window_titles(db::Connection& conn, EmptyTextSealer& sealer,
                                                                   std::string_view bundle_id, std::int64_t now_ms) {
  const std::string cut = format_utc_millis(now_ms);
  if (auto r = conn.exec(
          "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = MAX(value, excluded.value)",
          std::string(kMetaPrefix) + std::string(bundle_id), cut);
      !r)
    return std::unexpected(db_failure(r.error()));

  std::string cursor;
  std::uint64_t total = 0;
  for (;;) {
    auto ids = conn.query_all<std::string>(
        "SELECT id FROM app_usages WHERE bundle_id = ?1 AND started_at <= ?2 AND id > ?3 ORDER BY id LIMIT ?4",
        bundle_id, cut, cursor, kBatch);
    if (!ids) return std::unexpected(db_failure(ids.error()));
    if (ids->empty()) return total;
    cursor = ids->back();
    std::vector<SealedEmptyTexts> sealed;
    sealed.reserve(ids->size());
    for (std::size_t i = 0; i < ids->size(); ++i) {
      auto s = sealer.seal_empty();
      if (!s) return std::unexpected(cmd_error_encryption(s.error()));
      sealed.push_back(std::move(*s));
    }
    auto tx = conn.begin();
    if (!tx) return std::unexpected(db_failure(tx.error()));
    for (std::size_t i = 0; i < ids->size(); ++i) {
      const auto& s = sealed[i];
      auto changed = conn.exec(
          "UPDATE app_usages SET window_title_ciphertext = ?1, window_title_nonce = ?2, document_name_ciphertext = ?3, "
          "document_name_nonce = ?4, dek_version = ?5 WHERE id = ?6",
          std::span<const std::uint8_t>(s.title_ciphertext), std::span<const std::uint8_t>(s.title_nonce),
          std::span<const std::uint8_t>(s.document_ciphertext), std::span<const std::uint8_t>(s.document_nonce),
          s.dek_version, (*ids)[i]);
      if (!changed) return std::unexpected(db_failure(changed.error()));
      total += static_cast<std::uint64_t>(*changed);
    }
    if (auto c = tx->commit(); !c) return std::unexpected(db_failure(c.error()));
  }
}

}  // namespace sorvane::focus
