#include "feature/toolbox/db/schema.hpp"

#include "kernel/text/trim.hpp"

namespace sorvane::toolbox {

const std::string_view kToolboxSchemaScript = R"sql(
-- The account's key/value table; the focus schema creates it first, this
-- script restates it so that it also runs alone.
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

-- Todos: a sealed TodoPayload per row; the plain columns are sync state.
CREATE TABLE IF NOT EXISTS toolbox_todos_local (
  id TEXT PRIMARY KEY,
  revision INTEGER NOT NULL DEFAULT 0,       -- the service's revision; 0 before it came back
  edited_at_ms INTEGER NOT NULL,             -- last local change, kept plain for window filters
  deleted INTEGER NOT NULL DEFAULT 0,        -- 1: a tombstone waiting for the service
  payload_ciphertext BLOB,
  payload_nonce BLOB,
  dek_version INTEGER,
  local_dirty INTEGER NOT NULL DEFAULT 1,    -- 1 to push, 0 synced, 2 rejected for good
  reject_reason TEXT
);
CREATE INDEX IF NOT EXISTS idx_toolbox_todos_local_dirty ON toolbox_todos_local (local_dirty, id);
-- Archive browsing narrows by edit time (archiving is a todo's last edit).
CREATE INDEX IF NOT EXISTS idx_toolbox_todos_local_edited ON toolbox_todos_local (edited_at_ms);

-- Custom reminders.
CREATE TABLE IF NOT EXISTS toolbox_reminders_local (
  id TEXT PRIMARY KEY,
  revision INTEGER NOT NULL DEFAULT 0,
  edited_at_ms INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  payload_ciphertext BLOB,
  payload_nonce BLOB,
  dek_version INTEGER,
  local_dirty INTEGER NOT NULL DEFAULT 1,
  reject_reason TEXT
);
CREATE INDEX IF NOT EXISTS idx_toolbox_reminders_local_dirty ON toolbox_reminders_local (local_dirty, id);

-- Finished focus sessions, written once at completion.
CREATE TABLE IF NOT EXISTS toolbox_sessions_local (
  id TEXT PRIMARY KEY,
  revision INTEGER NOT NULL DEFAULT 0,
  edited_at_ms INTEGER NOT NULL,             -- the completion time
  deleted INTEGER NOT NULL DEFAULT 0,
  payload_ciphertext BLOB,
  payload_nonce BLOB,
  dek_version INTEGER,
  local_dirty INTEGER NOT NULL DEFAULT 1,
  reject_reason TEXT
);
CREATE INDEX IF NOT EXISTS idx_toolbox_sessions_local_dirty ON toolbox_sessions_local (local_dirty, id);
-- The day's sessions narrow by edit time before anything is opened.
CREATE INDEX IF NOT EXISTS idx_toolbox_sessions_local_edited ON toolbox_sessions_local (edited_at_ms);
)sql";

std::vector<std::string> split_schema_statements(std::string_view script) {
  std::vector<std::string> out;
  std::string current;
  auto finish = [&] {
    std::string_view s = text::trim(current);
    if (!s.empty()) out.emplace_back(s);
    current.clear();
  };
  while (!script.empty()) {
    const std::size_t nl = script.find('\n');
    std::string_view line = script.substr(0, nl);
    script = nl == std::string_view::npos ? std::string_view() : script.substr(nl + 1);
    line = text::trim_end(line);
    if (!current.empty()) current += '\n';
    current += line;
    const std::string_view body = text::trim_start(line);
    if (body.starts_with("--") || body.empty()) continue;
    if (line.ends_with(';')) finish();
  }
  finish();
  return out;
}

boost::asio::awaitable<db::Result<void>> run_toolbox_schema(const db::Pool& pool) {
  for (const std::string& statement : split_schema_statements(kToolboxSchemaScript)) {
    auto conn = co_await pool.acquire();
    if (!conn) co_return std::unexpected(std::move(conn.error()));
    auto done = co_await conn->run([&](db::Connection& c) { return c.execute(statement); });
    if (!done) co_return std::unexpected(std::move(done.error()));
  }
  co_return db::Result<void>{};
}

}  // namespace sorvane::toolbox
