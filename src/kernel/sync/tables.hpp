#pragma once
// The local-first tables the sync round may touch, and the statements of the
// row pattern for each. The SQL is made only from the names of this list,
// never from a caller's text: a table that is not listed has no statements.

#include <array>
#include <string>
#include <string_view>

namespace sorvane::sync {

inline constexpr std::array<std::string_view, 5> kSyncTables = {
    "notes_local",           "note_topics_local",       "toolbox_todos_local",
    "toolbox_reminders_local", "toolbox_sessions_local",
};

struct TableStatements {
  std::string_view table;
  // ?1 page cursor, ?2 limit.
  std::string page;
  // ?1 id, ?2 edited_at_ms as pushed (?3 reason for `reject`).
  std::string accept;
  std::string accept_deletion;
  std::string reject;
  // ?1 id.
  std::string by_id;
  // Server writes, guarded so that a row edited locally after the change
  // (dirty with a newer edit time) keeps its edit even when the edit lands
  // between the round's read of the row and the write.
  // ?1 id, ?2 the change's edited_at_ms.
  std::string server_delete;
  // ?1 id, ?2 revision, ?3 edited_at_ms, ?4 ciphertext, ?5 nonce, ?6 dek_version.
  std::string server_upsert;
};

// The statements of a listed table, or nullptr.
const TableStatements* table_statements(std::string_view table) noexcept;

inline constexpr std::string_view kReadCursorSql = "SELECT value FROM meta WHERE key = ?1";
inline constexpr std::string_view kWriteCursorSql =
    "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

}  // namespace sorvane::sync
