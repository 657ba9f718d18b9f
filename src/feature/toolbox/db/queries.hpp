#pragma once
// The queries over the toolbox tables. A table is chosen by ToolboxKind and
// its name comes from this fixed list only, never from a caller's text.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/db/pool.hpp"
#include "kernel/sync/record.hpp"

namespace sorvane::toolbox {

enum class ToolboxKind : std::uint8_t { todos, reminders, sessions };

std::string_view table_of(ToolboxKind kind);
// The fixed label the kind's payload column is sealed under.
std::string_view payload_label_of(ToolboxKind kind);

// A row as the reading queries give it.
using SyncRow = sync::LocalRecordEnvelope;

struct SealedColumns {
  db::Blob ciphertext;
  db::Blob nonce;
  std::int32_t dek_version = 0;
};

boost::asio::awaitable<db::Result<void>> delete_toolbox_row(const db::Pool& pool, ToolboxKind kind, std::string_view id);
boost::asio::awaitable<db::Result<void>> upsert_toolbox_row(const db::Pool& pool, ToolboxKind kind, std::string_view id,
                                                            std::int64_t edited_at_ms, const SealedColumns& sealed);
// Tombstones included.
boost::asio::awaitable<db::Result<std::optional<SyncRow>>> get_toolbox_row(const db::Pool& pool, ToolboxKind kind,
                                                                          std::string_view id);
// Live rows by id.
boost::asio::awaitable<db::Result<std::vector<SyncRow>>> list_toolbox_rows(const db::Pool& pool, ToolboxKind kind);
// Live rows with from <= edited_at_ms < to, newest first, then by id.
boost::asio::awaitable<db::Result<std::vector<SyncRow>>> list_toolbox_rows_in_range(const db::Pool& pool,
                                                                                   ToolboxKind kind,
                                                                                   std::int64_t from_ms,
                                                                                   std::int64_t to_ms);
boost::asio::awaitable<db::Result<void>> tombstone_toolbox_row(const db::Pool& pool, ToolboxKind kind,
                                                               std::string_view id, std::int64_t edited_at_ms);
boost::asio::awaitable<db::Result<void>> set_meta_value(const db::Pool& pool, std::string_view key,
                                                        std::string_view value);
boost::asio::awaitable<db::Result<std::optional<std::string>>> get_meta_value(const db::Pool& pool,
                                                                             std::string_view key);

// In a job, for callers that write several statements together.
db::Result<void> upsert_toolbox_row_in(db::Connection& c, ToolboxKind kind, std::string_view id,
                                       std::int64_t edited_at_ms, const SealedColumns& sealed);

// Reads every row of a statement that selects all columns.
db::Result<std::vector<SyncRow>> read_sync_rows(db::Statement& stmt);

}  // namespace sorvane::toolbox
