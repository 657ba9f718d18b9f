#pragma once
// One row of a local-first table as the sync round reads it, by column name.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kernel/db/row.hpp"

namespace sorvane::sync {

struct LocalRecordEnvelope {
  std::string id;
  std::int64_t revision = 0;
  std::int64_t edited_at_ms = 0;
  bool deleted = false;  // a tombstone waiting for the service
  std::optional<db::Blob> payload_ciphertext;
  std::optional<db::Blob> payload_nonce;
  std::optional<std::int32_t> dek_version;
  std::int64_t local_dirty = 0;  // 0 in step, 1 changed, 2 rejected
  std::optional<std::string> reject_reason;

  bool operator==(const LocalRecordEnvelope&) const = default;
};

// Finds the columns once per statement, so that the rows of a page are read
// without looking the names up again.
class SyncRowReader {
 public:
  explicit SyncRowReader(const db::Row& row);

  // The row, or why it cannot be read: a column missing ("no column
  // dek_version") or holding another type.
  std::expected<LocalRecordEnvelope, std::string> read(const db::Row& row) const;
  // The id alone, so that a row that cannot be read can still be named.
  std::optional<std::string> id(const db::Row& row) const;

 private:
  static constexpr std::size_t kColumns = 9;
  std::array<int, kColumns> index_{};
};

std::expected<LocalRecordEnvelope, std::string> read_sync_row(const db::Row& row);

}  // namespace sorvane::sync
