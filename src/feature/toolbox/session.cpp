#include "feature/toolbox/session.hpp"

#include <algorithm>

#include "feature/encryption/stored_constants.hpp"
#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/payload.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kInsertSession =
    "INSERT INTO toolbox_sessions_local (id,revision,edited_at_ms,deleted,payload_ciphertext,payload_nonce,dek_version,"
    "local_dirty,reject_reason) VALUES (?1,0,?2,0,?3,?4,?5,1,NULL)";
constexpr std::string_view kPromoteOrigin =
    "INSERT OR IGNORE INTO calendar_focus_links_local (id,revision,base_revision,parent_id,secondary_id,"
    "parent_base_revision,mutation_id,edited_at_ms,deleted,payload_ciphertext,payload_nonce,dek_version,local_dirty,"
    "reject_reason) SELECT focus_link_id,0,0,work_block_id,focus_session_id,0,mutation_id,edited_at_ms,0,"
    "payload_ciphertext,payload_nonce,dek_version,1,NULL FROM calendar_pending_focus_origins AS pending WHERE "
    "focus_session_id=?1 AND focus_link_id=?2 AND work_block_id=?3 AND EXISTS (SELECT 1 FROM calendar_items_local "
    "AS item WHERE item.id=pending.work_block_id AND item.deleted=0)";
constexpr std::string_view kDropOrigin =
    "DELETE FROM calendar_pending_focus_origins WHERE focus_session_id=?1 AND focus_link_id=?2";

using Failure = std::string;

std::string because(std::string_view what, const db::Error& e) { return std::string(what) + e.to_string(); }

// The session insert, the promotion and the removal of the pending origin,
// all or nothing; whether a link was made.
std::expected<bool, Failure> write_linked(db::Connection& c, const std::string& id, const SessionRecording& r,
                                          const SealedColumns& sealed) {
  auto tx = c.begin(db::TxMode::immediate);
  if (!tx) return std::unexpected(because("session 本地事务失败: ", tx.error()));
  auto inserted = c.exec(kInsertSession, id, r.edited_at_ms, sealed.ciphertext, sealed.nonce,
                         static_cast<std::int64_t>(sealed.dek_version));
  if (!inserted) return std::unexpected(because("session 本地落库失败: ", inserted.error()));
  const CalendarFocusOrigin& o = *r.origin;
  auto promoted = c.exec(kPromoteOrigin, o.focus_session_id, o.focus_link_id, o.work_block_id);
  if (!promoted) return std::unexpected(because("calendar 专注关联落库失败: ", promoted.error()));
  auto dropped = c.exec(kDropOrigin, o.focus_session_id, o.focus_link_id);
  if (!dropped) return std::unexpected(because("calendar 专注关联落库失败: ", dropped.error()));
  if (auto done = tx->commit(); !done) return std::unexpected(because("session 本地事务提交失败: ", done.error()));
  return *promoted == 1;
}

}  // namespace

asio::awaitable<std::expected<RecordedSession, std::string>> record_pomodoro_session(SessionRecording r) {
  // 1. The id.
  std::string id;
  if (r.session_id) {
    if (!ids::Uuid::parse(*r.session_id)) co_return std::unexpected("session id 必须是 UUID");
    id = *r.session_id;
  }
  if (r.origin && (!r.session_id || *r.session_id != r.origin->focus_session_id)) {
    co_return std::unexpected("calendar origin 与 session id 不一致");
  }
  if (!r.session_id) id = r.new_id ? *r.new_id : ids::new_uuid_v7().to_string();

  // 2, 3. The payload. Elapsed time is never negative, and the focused time
  // lies within it.
  const std::int64_t elapsed = std::max<std::int64_t>(r.input.elapsed_seconds, 0);
  const std::int64_t focused = std::min(std::max<std::int64_t>(r.focused_seconds, 0), elapsed);
  SessionPayload payload{id,      1,       r.input.label,           r.input.preset_name,  r.input.duration_minutes,
                         elapsed, focused, r.input.started_at_ms,   r.input.completed_at_ms, r.input.tag_id,
                         r.input.pauses};
  const std::string text = serialize_session_payload(payload);
  if (text.size() > kMaxPayloadBytes) co_return std::unexpected("session payload 超过密文尺寸上限");

  // 4. Sealed; the row id is bound through "id".
  auto sealed = co_await r.cipher->encrypt_field(text, encryption::kToolboxSessionPayloadLabel);
  if (!sealed) co_return std::unexpected("session payload 加密失败: " + sealed.error().display());
  const SealedColumns columns{std::move(sealed->ciphertext), std::move(sealed->nonce), sealed->dek_version};

  // 5. The write.
  bool linked = false;
  if (!r.session_id) {
    auto written = co_await upsert_toolbox_row(r.pool, ToolboxKind::sessions, id, r.edited_at_ms, columns);
    if (!written) co_return std::unexpected(because("session 本地落库失败: ", written.error()));
  } else {
    auto conn = co_await r.pool.acquire();
    if (!conn) co_return std::unexpected(because("session 本地落库失败: ", conn.error()));
    if (!r.origin) {
      auto inserted = co_await conn->run([&](db::Connection& c) {
        return c.exec(kInsertSession, id, r.edited_at_ms, columns.ciphertext, columns.nonce,
                      static_cast<std::int64_t>(columns.dek_version));
      });
      if (!inserted) co_return std::unexpected(because("session 本地落库失败: ", inserted.error()));
    } else {
      auto written = co_await conn->run([&](db::Connection& c) { return write_linked(c, id, r, columns); });
      if (!written) co_return std::unexpected(std::move(written.error()));
      linked = *written;
    }
  }

  // 6.
  if (r.sync) r.sync->notify_changed();
  co_return RecordedSession{std::move(id), linked};
}

}  // namespace sorvane::toolbox
