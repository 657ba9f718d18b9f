#pragma once
// Recording a completed focus phase as a sealed session row; for a run that
// a calendar work block started, the pending focus link is promoted in the
// same transaction.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/toolbox/engine/types.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/sync/signals.hpp"

namespace sorvane::toolbox {

struct SessionRecording {
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> cipher;
  std::shared_ptr<sync::SyncSignals> sync;
  SessionRecordInput input;
  std::int64_t focused_seconds = 0;
  std::int64_t edited_at_ms = 0;
  // Given with an origin: its focus_session_id, inserted as given.
  std::optional<std::string> session_id;
  std::optional<CalendarFocusOrigin> origin;
  // Without a session id: the id to store under (a fresh version 7 id when
  // none), written through the upsert.
  std::optional<std::string> new_id;
};

struct RecordedSession {
  std::string session_id;
  bool linked = false;
};

// Writes nothing on failure; the error is a text that names the step.
boost::asio::awaitable<std::expected<RecordedSession, std::string>> record_pomodoro_session(SessionRecording r);

}  // namespace sorvane::toolbox
