#pragma once
// The account's notes and note topics as sealed local-first rows: the two
// tables, the plaintext payloads and how they are sealed, the views the
// pages receive (unreadable rows as placeholders), and the row writes with
// their edit-time rule. The plaintext of a payload never reaches the
// database; only its ciphertext, nonce and key version do.
//
// Every statement runs on its own, on a connection of the account's pool:
// an upsert and its read-back are two statements, so a concurrent write of
// the same id lands in the order the database runs them.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/db/error.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/json/codec.hpp"
#include "kernel/sync/record.hpp"

namespace sorvane::notes {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::feature::notes::commands";

// The two tables; every statement names its table through this, never
// through a caller's text.
enum class NotesTable : std::uint8_t { notes, topics };

std::string_view table_name(NotesTable t) noexcept;
// The label each table's payload column is sealed with.
std::string_view payload_label(NotesTable t) noexcept;

// The schema, one statement each, in order; every one is conditional, so
// it runs at every sign-in.
extern const std::array<std::string_view, 5> kNotesSchemaStatements;
// The same as one script with its comment lines, for a runner that cuts
// scripts itself.
std::string notes_schema_script();

// Runs the statements one by one, each on its own; the first failure stops
// it (those before stay applied).
boost::asio::awaitable<db::Result<void>> migrate_notes_schema(const db::Pool& pool);

using SyncRow = sync::LocalRecordEnvelope;

// The largest payload text that fits the service's 16 KiB ciphertext limit.
inline constexpr std::size_t kMaxPayloadJsonBytes = 16'368;

struct NotePayload {
  std::optional<std::string> id;
  std::string title;
  std::string body;
  std::string topic_key;
  std::int64_t started_at_ms = 0;
  std::int64_t ended_at_ms = 0;
  std::int32_t schema = 1;
};

struct TopicPayload {
  std::optional<std::string> id;
  std::string key;
  std::string name;
  std::string color_hex;
  std::int64_t sort_order = 0;
  std::int32_t schema = 1;
};

constexpr auto json_form(json::Tag<NotePayload>) {
  using T = NotePayload;
  return json::record<T>("NotePayload", json::field<&T::id>("id"), json::field<&T::title>("title", json::defaulted),
                         json::field<&T::body>("body", json::defaulted),
                         json::field<&T::topic_key>("topic_key", json::defaulted),
                         json::field<&T::started_at_ms>("started_at_ms", json::defaulted),
                         json::field<&T::ended_at_ms>("ended_at_ms", json::defaulted),
                         json::field<&T::schema>("schema", json::defaulted));
}

constexpr auto json_form(json::Tag<TopicPayload>) {
  using T = TopicPayload;
  return json::record<T>("TopicPayload", json::field<&T::id>("id"), json::field<&T::key>("key", json::defaulted),
                         json::field<&T::name>("name", json::defaulted),
                         json::field<&T::color_hex>("color_hex", json::defaulted),
                         json::field<&T::sort_order>("sort_order", json::defaulted),
                         json::field<&T::schema>("schema", json::defaulted));
}

struct NoteView {
  std::string id;
  std::string title;
  std::string body;
  std::string topic_key;
  std::int64_t started_at_ms = 0;
  std::int64_t ended_at_ms = 0;
  std::int64_t edited_at_ms = 0;
  std::int64_t dirty = 0;
  std::optional<std::string> reject_reason;
  bool placeholder = false;

  bool operator==(const NoteView&) const = default;
};

struct TopicView {
  std::string id;
  std::string key;
  std::string name;
  std::string color_hex;
  std::int64_t sort_order = 0;
  std::int64_t edited_at_ms = 0;
  std::int64_t dirty = 0;
  std::optional<std::string> reject_reason;
  bool placeholder = false;

  bool operator==(const TopicView&) const = default;
};

constexpr auto json_form(json::Tag<NoteView>) {
  using T = NoteView;
  return json::record<T>("NoteView", json::field<&T::id>("id"), json::field<&T::title>("title"),
                         json::field<&T::body>("body"), json::field<&T::topic_key>("topic_key"),
                         json::field<&T::started_at_ms>("started_at_ms"), json::field<&T::ended_at_ms>("ended_at_ms"),
                         json::field<&T::edited_at_ms>("edited_at_ms"), json::field<&T::dirty>("dirty"),
                         json::field<&T::reject_reason>("reject_reason"), json::field<&T::placeholder>("placeholder"));
}

constexpr auto json_form(json::Tag<TopicView>) {
  using T = TopicView;
  return json::record<T>("TopicView", json::field<&T::id>("id"), json::field<&T::key>("key"),
                         json::field<&T::name>("name"), json::field<&T::color_hex>("color_hex"),
                         json::field<&T::sort_order>("sort_order"), json::field<&T::edited_at_ms>("edited_at_ms"),
                         json::field<&T::dirty>("dirty"), json::field<&T::reject_reason>("reject_reason"),
                         json::field<&T::placeholder>("placeholder"));
}

// Character counts are Unicode code points of valid UTF-8.
std::size_t count_chars(std::string_view text) noexcept;
// The first `n` code points.
std::string_view first_chars(std::string_view text, std::size_t n) noexcept;

// The view clamps: the stored payload keeps what was written.
NotePayload clamp_note_payload(NotePayload p);
TopicPayload clamp_topic_payload(TopicPayload p);

NoteView note_placeholder_view(const SyncRow& row);
TopicView topic_placeholder_view(const SyncRow& row);
NoteView note_view_of(NotePayload p, const SyncRow& row);
TopicView topic_view_of(TopicPayload p, const SyncRow& row);

// Store failures at the command boundary.
cmd_ctx::CmdError notes_db_error(const db::Error& e);
cmd_ctx::CmdError notes_enc_error(const focus::EncryptionAdapterError& e);

// The larger of `now` and one past the row's edit time (saturating).
std::int64_t next_edit_time(std::int64_t now, std::optional<std::int64_t> previous) noexcept;

// What one notes command works on: the account's pool and sealing context.
struct NotesStore {
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> keys;
};

boost::asio::awaitable<db::Result<std::vector<SyncRow>>> list_live_rows(const db::Pool& pool, NotesTable t);
boost::asio::awaitable<db::Result<std::optional<SyncRow>>> fetch_row(const db::Pool& pool, NotesTable t,
                                                                      std::string_view id);
boost::asio::awaitable<db::Result<std::int64_t>> upsert_row(const db::Pool& pool, NotesTable t, std::string_view id,
                                                             std::int64_t edited_at_ms,
                                                             const focus::EncryptedPayload& sealed);

// What a delete did: nothing (a tombstone already), the row removed at once
// (never pushed), or a tombstone written (the sync loop has to push it).
enum class DeleteOutcome : std::uint8_t { unchanged, removed, tombstoned };
boost::asio::awaitable<std::expected<DeleteOutcome, cmd_ctx::CmdError>> delete_local_row(const db::Pool& pool,
                                                                                        NotesTable t,
                                                                                        std::string_view id,
                                                                                        std::int64_t now_ms);

// The plaintext of a live row, or none when it is to be shown as a
// placeholder (missing sealed columns, or a seal that does not open; both
// logged). Only a key that cannot be had is an error.
boost::asio::awaitable<std::expected<std::optional<std::string>, cmd_ctx::CmdError>> open_row_payload(
    const NotesStore& store, const SyncRow& row, NotesTable t, encryption::AccessToken token);

// The read path of one row: a view, a placeholder, or the key error.
boost::asio::awaitable<std::expected<NoteView, cmd_ctx::CmdError>> note_view_of_row(const NotesStore& store,
                                                                                    const SyncRow& row,
                                                                                    encryption::AccessToken token);
boost::asio::awaitable<std::expected<TopicView, cmd_ctx::CmdError>> topic_view_of_row(const NotesStore& store,
                                                                                      const SyncRow& row,
                                                                                      encryption::AccessToken token);

// The write path: serialise, check the size, seal, upsert, tell the sync
// loop (`on_written`), read the row back. `too_large` is the command's
// size message.
boost::asio::awaitable<std::expected<SyncRow, cmd_ctx::CmdError>> write_payload(
    const NotesStore& store, NotesTable t, std::string_view id, std::int64_t edited_at_ms, std::string_view json_text,
    std::string_view too_large, const std::function<void()>& on_written);

}  // namespace sorvane::notes
