#include "feature/notes/store.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "feature/encryption/stored_constants.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::notes {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSealedPlaceholder = "\u27e8已加密\u27e9";
constexpr std::int64_t kMaxNoteSpanMs = 2'764'800'000;  // 32 days

struct TableSql {
  std::string list_live;
  std::string by_id;
  std::string upsert;
  std::string remove;
  std::string tombstone;
};

TableSql sql_for(std::string_view table) {
  const std::string t(table);
  return TableSql{
      .list_live = "SELECT * FROM " + t + " WHERE deleted = 0 ORDER BY id",
      .by_id = "SELECT * FROM " + t + " WHERE id = ?1",
      .upsert = "INSERT INTO " + t +
                " (id, edited_at_ms, deleted, payload_ciphertext, payload_nonce, dek_version, local_dirty, "
                "reject_reason) VALUES (?1, ?2, 0, ?3, ?4, ?5, 1, NULL) ON CONFLICT(id) DO UPDATE SET edited_at_ms = "
                "excluded.edited_at_ms, deleted = 0, payload_ciphertext = excluded.payload_ciphertext, payload_nonce "
                "= excluded.payload_nonce, dek_version = excluded.dek_version, local_dirty = 1, reject_reason = NULL",
      .remove = "DELETE FROM " + t + " WHERE id = ?1",
      .tombstone = "UPDATE " + t +
                   " SET deleted = 1, local_dirty = 1, edited_at_ms = ?2, payload_ciphertext = NULL, payload_nonce = "
                   "NULL, dek_version = NULL, reject_reason = NULL WHERE id = ?1",
  };
}

const TableSql& sql(NotesTable t) {
  static const TableSql notes = sql_for("notes_local");
  static const TableSql topics = sql_for("note_topics_local");
  return t == NotesTable::notes ? notes : topics;
}

// One statement on a connection of its own.
template <class F>
asio::awaitable<std::invoke_result_t<F&, db::Connection&>> run_one(const db::Pool& pool, F f) {
  using R = std::invoke_result_t<F&, db::Connection&>;
  auto conn = co_await pool.acquire();
  if (!conn) co_return R(std::unexpect, std::move(conn.error()));
  co_return co_await conn->run(std::move(f));
}

db::Result<std::vector<SyncRow>> read_rows(db::Connection& c, const std::string& statement,
                                          std::optional<std::string_view> id) {
  auto stmt = c.prepare(statement);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (id) stmt->bind(1, *id);
  std::vector<SyncRow> out;
  std::optional<sync::SyncRowReader> reader;
  for (db::Result<db::Row> r : stmt->rows()) {
    if (!r) return std::unexpected(std::move(r.error()));
    if (!reader) reader.emplace(*r);
    auto row = reader->read(*r);
    if (!row) {
      return std::unexpected(db::Error{db::ErrorKind::type_mismatch, db::rc::mismatch, db::rc::mismatch,
                                       std::move(row.error()), statement});
    }
    out.push_back(std::move(*row));
  }
  return out;
}

bool sealed_columns_present(const SyncRow& row) {
  return row.payload_ciphertext && row.payload_nonce && row.dek_version;
}

}  // namespace

std::string_view table_name(NotesTable t) noexcept {
  return t == NotesTable::notes ? "notes_local" : "note_topics_local";
}

std::string_view payload_label(NotesTable t) noexcept {
  return t == NotesTable::notes ? encryption::kNotePayloadLabel : encryption::kNoteTopicPayloadLabel;
}

const std::array<std::string_view, 5> kNotesSchemaStatements = {
    "CREATE TABLE IF NOT EXISTS meta (\n  key TEXT PRIMARY KEY,\n  value TEXT NOT NULL\n)",
    "CREATE TABLE IF NOT EXISTS notes_local (\n  id TEXT PRIMARY KEY,\n  revision INTEGER NOT NULL DEFAULT 0,\n"
    "  edited_at_ms INTEGER NOT NULL,\n  deleted INTEGER NOT NULL DEFAULT 0,\n  payload_ciphertext BLOB,\n"
    "  payload_nonce BLOB,\n  dek_version INTEGER,\n  local_dirty INTEGER NOT NULL DEFAULT 1,\n  reject_reason TEXT\n)",
    "CREATE INDEX IF NOT EXISTS idx_notes_local_dirty ON notes_local (local_dirty, id)",
    "CREATE TABLE IF NOT EXISTS note_topics_local (\n  id TEXT PRIMARY KEY,\n  revision INTEGER NOT NULL DEFAULT 0,\n"
    "  edited_at_ms INTEGER NOT NULL,\n  deleted INTEGER NOT NULL DEFAULT 0,\n  payload_ciphertext BLOB,\n"
    "  payload_nonce BLOB,\n  dek_version INTEGER,\n  local_dirty INTEGER NOT NULL DEFAULT 1,\n  reject_reason TEXT\n)",
    "CREATE INDEX IF NOT EXISTS idx_note_topics_local_dirty ON note_topics_local (local_dirty, id)",
};

std::string notes_schema_script() {
  static constexpr std::array<std::string_view, 5> kComments = {
      "-- The account's key/value table; the focus schema normally made it already.",
      "-- Notes: the payload columns hold only the sealed text.",
      "-- Dirty rows in id order, for the sync round's pages.",
      "-- Note topics, in the same shape.",
      "-- Dirty topics in id order.",
  };
  std::string out;
  for (std::size_t i = 0; i < kNotesSchemaStatements.size(); ++i) {
    out += kComments[i];
    out += '\n';
    out += kNotesSchemaStatements[i];
    out += ";\n";
  }
  return out;
}

asio::awaitable<db::Result<void>> migrate_notes_schema(const db::Pool& pool) {
  for (std::string_view statement : kNotesSchemaStatements) {
    auto done = co_await run_one(pool, [statement](db::Connection& c) { return c.execute(statement); });
    if (!done) co_return std::unexpected(std::move(done.error()));
  }
  co_return db::Result<void>{};
}

std::size_t count_chars(std::string_view text) noexcept {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) noexcept {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

NotePayload clamp_note_payload(NotePayload p) {
  if (p.ended_at_ms < p.started_at_ms) std::swap(p.started_at_ms, p.ended_at_ms);
  // Both are signed: the span is computed without overflow as unsigned.
  const auto span = static_cast<std::uint64_t>(p.ended_at_ms) - static_cast<std::uint64_t>(p.started_at_ms);
  if (span > static_cast<std::uint64_t>(kMaxNoteSpanMs)) {
    p.ended_at_ms = p.started_at_ms > std::numeric_limits<std::int64_t>::max() - kMaxNoteSpanMs
                        ? std::numeric_limits<std::int64_t>::max()
                        : p.started_at_ms + kMaxNoteSpanMs;
  }
  p.title = std::string(first_chars(p.title, 200));
  p.body = std::string(first_chars(p.body, 2000));
  p.topic_key = std::string(first_chars(p.topic_key, 64));
  return p;
}

TopicPayload clamp_topic_payload(TopicPayload p) {
  p.name = std::string(first_chars(p.name, 20));
  p.key = std::string(first_chars(p.key, 64));
  p.color_hex = std::string(first_chars(p.color_hex, 64));
  return p;
}

NoteView note_placeholder_view(const SyncRow& row) {
  return NoteView{row.id, std::string(kSealedPlaceholder), {}, {}, 0, 0, row.edited_at_ms, row.local_dirty,
                  row.reject_reason, true};
}

TopicView topic_placeholder_view(const SyncRow& row) {
  return TopicView{row.id,         {},           std::string(kSealedPlaceholder), {}, std::numeric_limits<std::int64_t>::max(),
                   row.edited_at_ms, row.local_dirty, row.reject_reason, true};
}

NoteView note_view_of(NotePayload p, const SyncRow& row) {
  return NoteView{row.id,          std::move(p.title), std::move(p.body), std::move(p.topic_key), p.started_at_ms,
                  p.ended_at_ms,   row.edited_at_ms,  row.local_dirty,  row.reject_reason,     false};
}

TopicView topic_view_of(TopicPayload p, const SyncRow& row) {
  return TopicView{row.id,          std::move(p.key),   std::move(p.name), std::move(p.color_hex), p.sort_order,
                   row.edited_at_ms, row.local_dirty, row.reject_reason, false};
}

cmd_ctx::CmdError notes_db_error(const db::Error& e) {
  return cmd_ctx::cmd_error_internal("本地数据库错误: " + e.to_string());
}

cmd_ctx::CmdError notes_enc_error(const focus::EncryptionAdapterError& e) { return focus::cmd_error_encryption(e); }

std::int64_t next_edit_time(std::int64_t now, std::optional<std::int64_t> previous) noexcept {
  if (!previous) return now;
  const std::int64_t after =
      *previous == std::numeric_limits<std::int64_t>::max() ? *previous : *previous + 1;
  return std::max(now, after);
}

asio::awaitable<db::Result<std::vector<SyncRow>>> list_live_rows(const db::Pool& pool, NotesTable t) {
  const std::string& statement = sql(t).list_live;
  co_return co_await run_one(pool, [&statement](db::Connection& c) { return read_rows(c, statement, std::nullopt); });
}

asio::awaitable<db::Result<std::optional<SyncRow>>> fetch_row(const db::Pool& pool, NotesTable t,
                                                               std::string_view id) {
  const std::string& statement = sql(t).by_id;
  auto rows = co_await run_one(pool, [&statement, id](db::Connection& c) { return read_rows(c, statement, id); });
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  if (rows->empty()) co_return std::optional<SyncRow>();
  co_return std::optional<SyncRow>(std::move(rows->front()));
}

asio::awaitable<db::Result<std::int64_t>> upsert_row(const db::Pool& pool, NotesTable t, std::string_view id,
                                                     std::int64_t edited_at_ms, const focus::EncryptedPayload& sealed) {
  const std::string& statement = sql(t).upsert;
  co_return co_await run_one(pool, [&](db::Connection& c) {
    return c.exec(statement, id, edited_at_ms, sealed.ciphertext, sealed.nonce, sealed.dek_version);
  });
}

asio::awaitable<std::expected<DeleteOutcome, cmd_ctx::CmdError>> delete_local_row(const db::Pool& pool, NotesTable t,
                                                                                 std::string_view id,
                                                                                 std::int64_t now_ms) {
  auto row = co_await fetch_row(pool, t, id);
  if (!row) co_return std::unexpected(notes_db_error(row.error()));
  if (!*row) co_return std::unexpected(cmd_ctx::cmd_error_not_found("记录不存在"));
  if ((*row)->deleted) co_return DeleteOutcome::unchanged;
  const bool never_pushed = (*row)->revision == 0 && (*row)->local_dirty != 0;
  const std::int64_t edited = next_edit_time(now_ms, (*row)->edited_at_ms);
  const TableSql& s = sql(t);
  auto done = co_await run_one(pool, [&](db::Connection& c) {
    return never_pushed ? c.exec(s.remove, id) : c.exec(s.tombstone, id, edited);
  });
  if (!done) co_return std::unexpected(notes_db_error(done.error()));
  co_return never_pushed ? DeleteOutcome::removed : DeleteOutcome::tombstoned;
}

asio::awaitable<std::expected<std::optional<std::string>, cmd_ctx::CmdError>> open_row_payload(
    const NotesStore& store, const SyncRow& row, NotesTable t, encryption::AccessToken token) {
  using Out = std::expected<std::optional<std::string>, cmd_ctx::CmdError>;
  if (!sealed_columns_present(row)) {
    SLOG_WARN(kLogTarget, "活行缺 payload 密文三列 → 占位降级", {"row_id", row.id});
    co_return Out(std::nullopt);
  }
  auto opened = co_await store.keys->decrypt_field(*row.payload_ciphertext, *row.payload_nonce, payload_label(t),
                                                   std::move(token), *row.dek_version);
  if (opened) co_return Out(std::move(*opened));
  if (std::holds_alternative<focus::EncryptionAdapterError::KeyManager>(opened.error().value)) {
    co_return std::unexpected(notes_enc_error(opened.error()));
  }
  SLOG_WARN(kLogTarget, "notes payload 确定性解密失败 → 占位降级", {"e", logging::Debug{opened.error().debug()}},
            {"row_id", row.id}, {"dek_version", *row.dek_version});
  co_return Out(std::nullopt);
}

namespace {

template <class Payload>
struct Kind;
template <>
struct Kind<NotePayload> {
  static constexpr NotesTable table = NotesTable::notes;
  static constexpr std::string_view parse_failed = "note payload JSON 解析失败 → 占位降级";
  static constexpr std::string_view wrong_row = "note payload 行绑定不符（密文换行？）→ 占位降级";
  static NoteView placeholder(const SyncRow& row) { return note_placeholder_view(row); }
  static NoteView view(NotePayload p, const SyncRow& row) { return note_view_of(clamp_note_payload(std::move(p)), row); }
};
template <>
struct Kind<TopicPayload> {
  static constexpr NotesTable table = NotesTable::topics;
  static constexpr std::string_view parse_failed = "topic payload JSON 解析失败 → 占位降级";
  static constexpr std::string_view wrong_row = "topic payload 行绑定不符（密文换行？）→ 占位降级";
  static TopicView placeholder(const SyncRow& row) { return topic_placeholder_view(row); }
  static TopicView view(TopicPayload p, const SyncRow& row) {
    return topic_view_of(clamp_topic_payload(std::move(p)), row);
  }
};

template <class Payload>
auto view_of_row(const NotesStore& store, const SyncRow& row, encryption::AccessToken token)
    -> asio::awaitable<std::expected<decltype(Kind<Payload>::placeholder(row)), cmd_ctx::CmdError>> {
  using K = Kind<Payload>;
  auto plain = co_await open_row_payload(store, row, K::table, std::move(token));
  if (!plain) co_return std::unexpected(std::move(plain.error()));
  if (!*plain) co_return K::placeholder(row);
  auto payload = json::decode<Payload>(**plain);
  if (!payload) {
    SLOG_WARN(kLogTarget, K::parse_failed, {"e", payload.error().text()}, {"row_id", row.id});
    co_return K::placeholder(row);
  }
  if (payload->id && *payload->id != row.id) {
    SLOG_WARN(kLogTarget, K::wrong_row, {"row_id", row.id});
    co_return K::placeholder(row);
  }
  co_return K::view(std::move(*payload), row);
}

}  // namespace

asio::awaitable<std::expected<NoteView, cmd_ctx::CmdError>> note_view_of_row(const NotesStore& store,
                                                                            const SyncRow& row,
                                                                            encryption::AccessToken token) {
  return view_of_row<NotePayload>(store, row, std::move(token));
}

asio::awaitable<std::expected<TopicView, cmd_ctx::CmdError>> topic_view_of_row(const NotesStore& store,
                                                                              const SyncRow& row,
                                                                              encryption::AccessToken token) {
  return view_of_row<TopicPayload>(store, row, std::move(token));
}

asio::awaitable<std::expected<SyncRow, cmd_ctx::CmdError>> write_payload(
    const NotesStore& store, NotesTable t, std::string_view id, std::int64_t edited_at_ms, std::string_view json_text,
    std::string_view too_large, const std::function<void()>& on_written) {
  if (json_text.size() > kMaxPayloadJsonBytes) co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument(too_large));
  auto sealed = co_await store.keys->encrypt_field(json_text, payload_label(t));
  if (!sealed) co_return std::unexpected(notes_enc_error(sealed.error()));
  auto written = co_await upsert_row(store.pool, t, id, edited_at_ms, *sealed);
  if (!written) co_return std::unexpected(notes_db_error(written.error()));
  if (on_written) on_written();
  auto row = co_await fetch_row(store.pool, t, id);
  if (!row) co_return std::unexpected(notes_db_error(row.error()));
  if (!*row) co_return std::unexpected(cmd_ctx::cmd_error_internal("写后读缺行"));
  co_return std::move(**row);
}

}  // namespace sorvane::notes
