#include "kernel/sync/tables.hpp"

#include <vector>

namespace sorvane::sync {

namespace {

TableStatements statements_of(std::string_view table) {
  const std::string t(table);
  TableStatements s;
  s.table = table;
  s.page = "SELECT * FROM " + t + " WHERE local_dirty = 1 AND id > ?1 ORDER BY id LIMIT ?2";
  s.accept = "UPDATE " + t + " SET local_dirty = 0 WHERE id = ?1 AND edited_at_ms = ?2 AND local_dirty = 1";
  s.accept_deletion = "DELETE FROM " + t + " WHERE id = ?1 AND edited_at_ms = ?2 AND deleted = 1";
  s.reject = "UPDATE " + t +
             " SET local_dirty = 2, reject_reason = ?3 WHERE id = ?1 AND edited_at_ms = ?2 AND local_dirty = 1";
  s.by_id = "SELECT * FROM " + t + " WHERE id = ?1";
  s.server_delete = "DELETE FROM " + t + " WHERE id = ?1 AND NOT (local_dirty = 1 AND edited_at_ms > ?2)";
  s.server_upsert = "INSERT INTO " + t +
                    " (id, revision, edited_at_ms, deleted, payload_ciphertext, payload_nonce, dek_version, "
                    "local_dirty, reject_reason) VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, 0, NULL) "
                    "ON CONFLICT(id) DO UPDATE SET revision = excluded.revision, "
                    "edited_at_ms = excluded.edited_at_ms, deleted = 0, "
                    "payload_ciphertext = excluded.payload_ciphertext, payload_nonce = excluded.payload_nonce, "
                    "dek_version = excluded.dek_version, local_dirty = 0, reject_reason = NULL "
                    "WHERE NOT (" + t + ".local_dirty = 1 AND " + t + ".edited_at_ms > excluded.edited_at_ms)";
  return s;
}

const std::vector<TableStatements>& all_statements() {
  static const std::vector<TableStatements> all = [] {
    std::vector<TableStatements> v;
    for (std::string_view t : kSyncTables) v.push_back(statements_of(t));
    return v;
  }();
  return all;
}

}  // namespace

const TableStatements* table_statements(std::string_view table) noexcept {
  for (const TableStatements& s : all_statements()) {
    if (s.table == table) return &s;
  }
  return nullptr;
}

}  // namespace sorvane::sync
