#include "feature/toolbox/db/queries.hpp"

#include <array>

#include "feature/encryption/stored_constants.hpp"

namespace sorvane::toolbox {

namespace {

struct TableSql {
  std::string_view table;
  std::string_view label;
  std::string del, upsert, get, list, range, tombstone;
};

std::string sql(std::string_view format, std::string_view table) {
  std::string out;
  const std::size_t at = format.find("{}");
  out.reserve(format.size() + table.size());
  out += format.substr(0, at);
  out += table;
  out += format.substr(at + 2);
  return out;
}

TableSql make(std::string_view table, std::string_view label) {
  return TableSql{
      table,
      label,
      sql("DELETE FROM {} WHERE id = ?1", table),
      sql("INSERT INTO {} (id, edited_at_ms, deleted, payload_ciphertext, payload_nonce, dek_version, local_dirty, "
          "reject_reason) VALUES (?1, ?2, 0, ?3, ?4, ?5, 1, NULL) ON CONFLICT(id) DO UPDATE SET edited_at_ms = "
          "excluded.edited_at_ms, deleted = 0, payload_ciphertext = excluded.payload_ciphertext, payload_nonce = "
          "excluded.payload_nonce, dek_version = excluded.dek_version, local_dirty = 1, reject_reason = NULL",
          table),
      sql("SELECT * FROM {} WHERE id = ?1", table),
      sql("SELECT * FROM {} WHERE deleted = 0 ORDER BY id", table),
      sql("SELECT * FROM {} WHERE deleted = 0 AND edited_at_ms >= ?1 AND edited_at_ms < ?2 ORDER BY edited_at_ms DESC, "
          "id",
          table),
      sql("UPDATE {} SET deleted = 1, local_dirty = 1, edited_at_ms = ?2, payload_ciphertext = NULL, payload_nonce = "
          "NULL, dek_version = NULL, reject_reason = NULL WHERE id = ?1",
          table),
  };
}

const std::array<TableSql, 3>& tables() {
  static const std::array<TableSql, 3> all = {
      make("toolbox_todos_local", encryption::kToolboxTodoPayloadLabel),
      make("toolbox_reminders_local", encryption::kToolboxReminderPayloadLabel),
      make("toolbox_sessions_local", encryption::kToolboxSessionPayloadLabel),
  };
  return all;
}

const TableSql& of(ToolboxKind kind) { return tables()[static_cast<std::size_t>(kind)]; }

// One statement's work on a pooled connection, outside a transaction.
template <class F>
auto on_connection(db::Pool pool, F f) -> boost::asio::awaitable<std::invoke_result_t<F&, db::Connection&>> {
  using R = std::invoke_result_t<F&, db::Connection&>;
  auto conn = co_await pool.acquire();
  if (!conn) co_return R(std::unexpect, std::move(conn.error()));
  co_return co_await conn->run(std::move(f));
}

}  // namespace

std::string_view table_of(ToolboxKind kind) { return of(kind).table; }
std::string_view payload_label_of(ToolboxKind kind) { return of(kind).label; }

db::Result<std::vector<SyncRow>> read_sync_rows(db::Statement& stmt) {
  std::vector<SyncRow> out;
  std::optional<sync::SyncRowReader> reader;
  for (db::Result<db::Row> row : stmt.rows()) {
    if (!row) return std::unexpected(std::move(row.error()));
    if (!reader) reader.emplace(*row);
    auto read = reader->read(*row);
    if (!read) {
      return std::unexpected(db::Error{db::ErrorKind::type_mismatch, db::rc::mismatch, db::rc::mismatch,
                                       std::move(read.error()), std::string(stmt.sql())});
    }
    out.push_back(std::move(*read));
  }
  return out;
}

boost::asio::awaitable<db::Result<void>> delete_toolbox_row(const db::Pool& pool, ToolboxKind kind, std::string_view id) {
  return on_connection(pool, [&sql = of(kind).del, id = std::string(id)](db::Connection& c) -> db::Result<void> {
    SORVANE_TRY(c.exec(sql, id));
    return {};
  });
}

db::Result<void> upsert_toolbox_row_in(db::Connection& c, ToolboxKind kind, std::string_view id,
                                       std::int64_t edited_at_ms, const SealedColumns& sealed) {
  SORVANE_TRY(c.exec(of(kind).upsert, id, edited_at_ms, sealed.ciphertext, sealed.nonce,
                     static_cast<std::int64_t>(sealed.dek_version)));
  return {};
}

boost::asio::awaitable<db::Result<void>> upsert_toolbox_row(const db::Pool& pool, ToolboxKind kind, std::string_view id,
                                                            std::int64_t edited_at_ms, const SealedColumns& sealed) {
  return on_connection(pool, [=, id = std::string(id), sealed = sealed](db::Connection& c) {
    return upsert_toolbox_row_in(c, kind, id, edited_at_ms, sealed);
  });
}

boost::asio::awaitable<db::Result<std::optional<SyncRow>>> get_toolbox_row(const db::Pool& pool, ToolboxKind kind,
                                                                          std::string_view id) {
  return on_connection(pool, [&sql = of(kind).get, id = std::string(id)](db::Connection& c)
                                 -> db::Result<std::optional<SyncRow>> {
    auto stmt = SORVANE_TRY(c.prepare(sql));
    stmt.bind_all(id);
    auto rows = SORVANE_TRY(read_sync_rows(stmt));
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

boost::asio::awaitable<db::Result<std::vector<SyncRow>>> list_toolbox_rows(const db::Pool& pool, ToolboxKind kind) {
  return on_connection(pool, [&sql = of(kind).list](db::Connection& c) -> db::Result<std::vector<SyncRow>> {
    auto stmt = SORVANE_TRY(c.prepare(sql));
    return read_sync_rows(stmt);
  });
}

boost::asio::awaitable<db::Result<std::vector<SyncRow>>> list_toolbox_rows_in_range(const db::Pool& pool,
                                                                                   ToolboxKind kind,
                                                                                   std::int64_t from_ms,
                                                                                   std::int64_t to_ms) {
  return on_connection(pool, [&sql = of(kind).range, from_ms, to_ms](db::Connection& c)
                                 -> db::Result<std::vector<SyncRow>> {
    auto stmt = SORVANE_TRY(c.prepare(sql));
    stmt.bind_all(from_ms, to_ms);
    return read_sync_rows(stmt);
  });
}

boost::asio::awaitable<db::Result<void>> tombstone_toolbox_row(const db::Pool& pool, ToolboxKind kind,
                                                               std::string_view id, std::int64_t edited_at_ms) {
  return on_connection(pool, [&sql = of(kind).tombstone, id = std::string(id), edited_at_ms](db::Connection& c)
                                 -> db::Result<void> {
    SORVANE_TRY(c.exec(sql, id, edited_at_ms));
    return {};
  });
}

boost::asio::awaitable<db::Result<void>> set_meta_value(const db::Pool& pool, std::string_view key,
                                                        std::string_view value) {
  return on_connection(pool, [key = std::string(key), value = std::string(value)](db::Connection& c)
                                 -> db::Result<void> {
    SORVANE_TRY(c.exec("INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                       "excluded.value",
                       key, value));
    return {};
  });
}

boost::asio::awaitable<db::Result<std::optional<std::string>>> get_meta_value(const db::Pool& pool,
                                                                             std::string_view key) {
  return on_connection(pool, [key = std::string(key)](db::Connection& c) -> db::Result<std::optional<std::string>> {
    auto row = SORVANE_TRY(c.query_one<std::optional<std::string>>("SELECT value FROM meta WHERE key = ?1", key));
    if (!row) return std::nullopt;
    return std::move(*row);
  });
}

}  // namespace sorvane::toolbox
