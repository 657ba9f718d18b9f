#include "kernel/sync/record.hpp"

#include <string_view>

namespace sorvane::sync {

namespace {

constexpr std::array<std::string_view, 9> kNames = {
    "id",          "revision",  "edited_at_ms",  "deleted",      "payload_ciphertext",
    "payload_nonce", "dek_version", "local_dirty", "reject_reason",
};

enum Col : std::size_t { c_id, c_revision, c_edited_at_ms, c_deleted, c_ciphertext, c_nonce, c_dek_version, c_local_dirty, c_reason };

}  // namespace

SyncRowReader::SyncRowReader(const db::Row& row) {
  index_.fill(-1);
  const int n = row.column_count();
  for (int c = 0; c < n; ++c) {
    const std::string_view name = row.column_name(c);
    for (std::size_t k = 0; k < kColumns; ++k) {
      if (index_[k] < 0 && name == kNames[k]) index_[k] = c;
    }
  }
}

std::expected<LocalRecordEnvelope, std::string> SyncRowReader::read(const db::Row& row) const {
  LocalRecordEnvelope out;
  std::optional<std::string> failure;
  auto take = [&](Col col, auto& slot) {
    if (failure) return;
    if (index_[col] < 0) {
      failure = "no column " + std::string(kNames[col]);
    } else if (auto error = row.read_into(index_[col], slot)) {
      failure = std::move(error->message);
    }
  };
  take(c_id, out.id);
  take(c_revision, out.revision);
  take(c_edited_at_ms, out.edited_at_ms);
  take(c_deleted, out.deleted);
  take(c_ciphertext, out.payload_ciphertext);
  take(c_nonce, out.payload_nonce);
  take(c_dek_version, out.dek_version);
  take(c_local_dirty, out.local_dirty);
  take(c_reason, out.reject_reason);
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

std::optional<std::string> SyncRowReader::id(const db::Row& row) const {
  if (index_[c_id] < 0) return std::nullopt;
  auto text = row.get<std::string>(index_[c_id]);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<LocalRecordEnvelope, std::string> read_sync_row(const db::Row& row) {
  return SyncRowReader(row).read(row);
}

}  // namespace sorvane::sync
