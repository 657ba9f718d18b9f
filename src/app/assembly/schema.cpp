#include "app/assembly/schema.hpp"

#include <array>
#include <utility>

#include "feature/focus/db/local_db.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::assembly {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

bool is_comment_line(std::string_view line) {
  std::string_view t = text::trim(line);
  return t.starts_with("--");
}

// Line by line; `closes` says whether a line ends the statement.
template <class Closes>
std::vector<std::string> split_lines(std::string_view script, Closes closes) {
  std::vector<std::string> out;
  std::string current;
  bool any = false;
  auto flush = [&] {
    std::string statement = trimmed(current);
    if (!statement.empty()) out.push_back(std::move(statement));
    current.clear();
    any = false;
  };
  while (!script.empty()) {
    const std::size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (any) current += '\n';
    current += line;
    any = true;
    if (closes(line)) flush();
  }
  flush();
  return out;
}

// ---- Pixel art ----

const std::array<std::string, 7> kPixelart{
    "CREATE TABLE IF NOT EXISTS pixel_projects (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    canvas_json TEXT NOT NULL,\n"
    "    width INTEGER NOT NULL,\n"
    "    height INTEGER NOT NULL,\n"
    "    published_blueprint_id TEXT,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    updated_at INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS pixel_queue_items (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    source_kind TEXT NOT NULL,\n"
    "    blueprint_id TEXT,\n"
    "    project_id TEXT,\n"
    "    name TEXT NOT NULL,\n"
    "    canvas_json TEXT NOT NULL,\n"
    "    total_pixels INTEGER NOT NULL,\n"
    "    filled_pixels INTEGER NOT NULL DEFAULT 0,\n"
    "    filled_mask BLOB NOT NULL,\n"
    "    state TEXT NOT NULL,\n"
    "    position INTEGER NOT NULL,\n"
    "    created_at INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS pixel_queue_remote_state (\n"
    "    queue_id TEXT PRIMARY KEY REFERENCES pixel_queue_items(id) ON DELETE CASCADE,\n"
    "    server_held_pixels INTEGER NOT NULL DEFAULT 0 CHECK (server_held_pixels >= 0),\n"
    "    server_revision INTEGER NOT NULL DEFAULT 0 CHECK (server_revision >= 0),\n"
    "    remote_status TEXT NOT NULL DEFAULT 'unregistered'\n"
    "        CHECK (remote_status IN ('unregistered','active','released','captured')),\n"
    "    updated_at INTEGER NOT NULL DEFAULT 0\n"
    ")",
    "CREATE TABLE IF NOT EXISTS blueprint_cache (\n"
    "    blueprint_id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    canvas_json TEXT NOT NULL,\n"
    "    cached_at INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS pixel_folders (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    parent_id TEXT REFERENCES pixel_folders(id),\n"
    "    created_at INTEGER NOT NULL,\n"
    "    updated_at INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS pixel_folder_items (\n"
    "    item_kind TEXT NOT NULL CHECK (item_kind IN ('project','purchased')),\n"
    "    item_id TEXT NOT NULL,\n"
    "    folder_id TEXT NOT NULL REFERENCES pixel_folders(id) ON DELETE CASCADE,\n"
    "    PRIMARY KEY (item_kind, item_id)\n"
    ")",
    "CREATE INDEX IF NOT EXISTS pixel_folder_items_folder ON pixel_folder_items(folder_id)",
};

// ---- Local user store ----

constexpr std::string_view kPinnedRooms =
    "CREATE TABLE IF NOT EXISTS local_pinned_rooms (singleton INTEGER PRIMARY KEY CHECK(singleton=1), "
    "room_ids_json TEXT NOT NULL, local_dirty INTEGER NOT NULL DEFAULT 0, revision INTEGER NOT NULL DEFAULT 1)";
constexpr std::string_view kIdentityGroups =
    "CREATE TABLE IF NOT EXISTS local_app_identity_groups (singleton INTEGER PRIMARY KEY CHECK(singleton=1), "
    "groups_json TEXT NOT NULL, local_dirty INTEGER NOT NULL DEFAULT 0, revision INTEGER NOT NULL DEFAULT 1)";
// Cut at every semicolon: no statement or comment of it may hold another.
constexpr std::string_view kPreferencesScript = R"sql(
CREATE TABLE IF NOT EXISTS local_user_preferences (
    singleton INTEGER PRIMARY KEY CHECK(singleton=1),
    focus_app_whitelist_json TEXT NOT NULL,
    focus_app_limit INTEGER NOT NULL,
    afk_threshold_seconds INTEGER NOT NULL,
    time_zone TEXT NOT NULL,
    notify_pomodoro_complete INTEGER NOT NULL,
    notify_daily_summary INTEGER NOT NULL,
    notify_focus_app_switch INTEGER NOT NULL,
    receive_room_interactions INTEGER NOT NULL,
    local_dirty INTEGER NOT NULL DEFAULT 0,
    revision INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS local_app_settings (
    bundle_id TEXT PRIMARY KEY,
    allow_screenshot INTEGER NOT NULL,
    is_blacklisted INTEGER NOT NULL,
    theme_color TEXT,
    local_dirty INTEGER NOT NULL DEFAULT 0,
    revision INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS local_account_preference_state (
    singleton INTEGER PRIMARY KEY CHECK(singleton=1),
    room_interactions_reconciled INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS local_focus_app_backfill (
    singleton INTEGER PRIMARY KEY CHECK(singleton=1),
    done INTEGER NOT NULL
);
)sql";

// ---- Activity tags ----

// The columns of a tag and of a rule, `extra` after the id.
std::string activity_tag_table(std::string_view table, std::string_view extra) {
  std::string sql = "CREATE TABLE IF NOT EXISTS ";
  sql += table;
  sql += R"sql( (
    id TEXT PRIMARY KEY NOT NULL,
)sql";
  sql += extra;
  sql += R"sql(    server_revision INTEGER NOT NULL DEFAULT 0 CHECK (server_revision >= 0),
    remote_exists INTEGER NOT NULL DEFAULT 0 CHECK (remote_exists IN (0, 1)),
    remote_may_exist INTEGER NOT NULL DEFAULT 0 CHECK (remote_may_exist IN (0, 1)),
    edited_at_ms INTEGER NOT NULL CHECK (edited_at_ms >= 0),
    order_key INTEGER NOT NULL,
    order_edited_at_ms INTEGER NOT NULL CHECK (order_edited_at_ms >= 0),
    deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1)),
    payload_ciphertext BLOB,
    payload_nonce BLOB,
    dek_version INTEGER,
    sync_state TEXT NOT NULL DEFAULT 'pending'
        CHECK (sync_state IN ('pending', 'synced', 'blocked', 'permanent_rejected')),
    reject_reason TEXT,
    CHECK ((deleted = 0 AND payload_ciphertext IS NOT NULL AND payload_nonce IS NOT NULL AND dek_version IS NOT NULL)
        OR (deleted = 1 AND payload_ciphertext IS NULL AND payload_nonce IS NULL AND dek_version IS NULL))
);
)sql";
  return sql;
}

const std::string& activity_tag_script() {
  static const std::string script =
      "-- ActivityTag is a per-user, encrypted, local-first projection. There is deliberately no\n"
      "-- foreign key from rules to tags: a shared revision feed may deliver a child before its parent.\n" +
      activity_tag_table("activity_tags_local", "") +
      activity_tag_table("activity_tag_rules_local", "    tag_id TEXT NOT NULL,\n") +
      R"sql(CREATE INDEX IF NOT EXISTS idx_activity_tags_local_sync ON activity_tags_local(sync_state, id);
CREATE INDEX IF NOT EXISTS idx_activity_tags_local_order ON activity_tags_local(deleted, order_key, id);
CREATE INDEX IF NOT EXISTS idx_activity_tag_rules_local_sync ON activity_tag_rules_local(sync_state, tag_id, id);
CREATE INDEX IF NOT EXISTS idx_activity_tag_rules_local_parent_order
    ON activity_tag_rules_local(tag_id, deleted, order_key, id);
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
)sql";
  return script;
}

// ---- Notes and toolbox ----

// A sealed local record. The clear columns are record and sync metadata only.
std::string local_record_table(std::string_view table) {
  std::string sql = "CREATE TABLE IF NOT EXISTS ";
  sql += table;
  sql += R"sql( (
    id TEXT PRIMARY KEY,
    revision INTEGER NOT NULL DEFAULT 0,
    edited_at_ms INTEGER NOT NULL,           -- kept in clear for window pre-filters
    deleted INTEGER NOT NULL DEFAULT 0,      -- 1: a tombstone, removed once pushed
    payload_ciphertext BLOB,                 -- NULL in a tombstone
    payload_nonce BLOB,
    dek_version INTEGER,
    local_dirty INTEGER NOT NULL DEFAULT 1,  -- 1 to push, 0 in sync, 2 rejected for good
    reject_reason TEXT
);
)sql";
  return sql;
}

std::string dirty_index(std::string_view index, std::string_view table) {
  return "CREATE INDEX IF NOT EXISTS " + std::string(index) + " ON " + std::string(table) + "(local_dirty, id);\n";
}

constexpr std::string_view kRecordMeta = R"sql(-- Restated so that the script also runs on a database that has no other
-- table yet.
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

const std::string& notes_script() {
  static const std::string script = std::string(kRecordMeta) + "-- Notes.\n" + local_record_table("notes_local") +
                                    dirty_index("idx_notes_local_dirty", "notes_local") + "-- Note topics.\n" +
                                    local_record_table("note_topics_local") +
                                    dirty_index("idx_note_topics_local_dirty", "note_topics_local");
  return script;
}

const std::string& toolbox_script() {
  static const std::string script =
      std::string(kRecordMeta) + "-- Todos.\n" + local_record_table("toolbox_todos_local") +
      dirty_index("idx_toolbox_todos_local_dirty", "toolbox_todos_local") +
      "-- Archived todos are browsed by an edit-time window first: archiving is a todo's last edit.\n"
      "CREATE INDEX IF NOT EXISTS idx_toolbox_todos_local_edited ON toolbox_todos_local(edited_at_ms);\n"
      "-- Reminders.\n" +
      local_record_table("toolbox_reminders_local") +
      dirty_index("idx_toolbox_reminders_local_dirty", "toolbox_reminders_local") + "-- Sessions.\n" +
      local_record_table("toolbox_sessions_local") +
      dirty_index("idx_toolbox_sessions_local_dirty", "toolbox_sessions_local") +
      "-- A session row is written once, so its edit time is its completion time.\n"
      "CREATE INDEX IF NOT EXISTS idx_toolbox_sessions_local_edited ON toolbox_sessions_local(edited_at_ms);\n";
  return script;
}

// ---- Calendar ----

// The record envelope, and its dirty index named after the table without
// "_local".
std::string envelope_table(std::string_view table) {
  std::string short_name(table);
  if (short_name.ends_with("_local")) short_name.resize(short_name.size() - 6);
  std::string sql = "CREATE TABLE IF NOT EXISTS ";
  sql += table;
  sql += R"sql( (
    id TEXT PRIMARY KEY,
    revision INTEGER NOT NULL DEFAULT 0,
    base_revision INTEGER NOT NULL DEFAULT 0,
    parent_id TEXT NOT NULL DEFAULT '',
    secondary_id TEXT NOT NULL DEFAULT '',
    parent_base_revision INTEGER NOT NULL DEFAULT 0,
    mutation_id TEXT NOT NULL,
    edited_at_ms INTEGER NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0,
    payload_ciphertext BLOB,
    payload_nonce BLOB,
    dek_version INTEGER,
    local_dirty INTEGER NOT NULL DEFAULT 1,
    reject_reason TEXT
);
)sql";
  sql += "CREATE INDEX IF NOT EXISTS idx_" + short_name + "_dirty ON " + std::string(table) + "(local_dirty, id);\n";
  return sql;
}

std::string live_index(std::string_view index, std::string_view table, std::string_view columns, bool unique = false) {
  return std::string(unique ? "CREATE UNIQUE INDEX IF NOT EXISTS " : "CREATE INDEX IF NOT EXISTS ") +
         std::string(index) + " ON " + std::string(table) + "(" + std::string(columns) + ") WHERE deleted = 0;\n";
}

// Raised, never lowered, and only while the replica has no pull cursor: one
// that pulled under an older generation reconciles first.
std::string raise_generation(std::string_view to) {
  const std::string v(to);
  return "UPDATE meta SET value = '" + v + "' WHERE key = 'calendar_supported_record_generation'\n"
         "    AND CAST(value AS INTEGER) < " + v + "\n"
         "    AND NOT EXISTS (SELECT 1 FROM meta WHERE key = 'calendar_pull_revision');\n";
}

constexpr std::string_view kCalendarLedgers = R"sql(CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
-- A timer started from the calendar keeps its sealed focus link here until it
-- completes, so that it cannot sync or outlive a restart.
CREATE TABLE IF NOT EXISTS calendar_pending_focus_origins (
    focus_session_id TEXT PRIMARY KEY,
    focus_link_id TEXT NOT NULL UNIQUE,
    work_block_id TEXT NOT NULL,
    mutation_id TEXT NOT NULL,
    edited_at_ms INTEGER NOT NULL,
    payload_ciphertext BLOB NOT NULL,
    payload_nonce BLOB NOT NULL,
    dek_version INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS calendar_conflicts_local (
    record_type INTEGER NOT NULL,
    id TEXT NOT NULL,
    revision INTEGER NOT NULL,
    edited_at_ms INTEGER NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0,
    parent_id TEXT NOT NULL DEFAULT '',
    secondary_id TEXT NOT NULL DEFAULT '',
    payload_ciphertext BLOB,
    payload_nonce BLOB,
    dek_version INTEGER,
    received_at_ms INTEGER NOT NULL,
    PRIMARY KEY (record_type, id)
);
CREATE TABLE IF NOT EXISTS calendar_legacy_imports (
    source_feature TEXT NOT NULL,
    source_id TEXT NOT NULL,
    target_type INTEGER NOT NULL,
    target_id TEXT NOT NULL,
    imported_at_ms INTEGER NOT NULL,
    PRIMARY KEY (source_feature, source_id),
    UNIQUE (target_type, target_id)
);
CREATE TABLE IF NOT EXISTS calendar_alarm_deliveries (
    alarm_id TEXT PRIMARY KEY,
    item_id TEXT NOT NULL,
    occurrence_key TEXT NOT NULL,
    reminder_rule_id TEXT NOT NULL,
    semantic_generation TEXT NOT NULL,
    device_id TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('scheduled', 'fired', 'suppressed', 'expired')),
    created_at_ms INTEGER NOT NULL,
    decided_at_ms INTEGER
);
CREATE INDEX IF NOT EXISTS idx_calendar_alarm_deliveries_device_state ON calendar_alarm_deliveries(device_id, state);
CREATE INDEX IF NOT EXISTS idx_calendar_alarm_deliveries_item ON calendar_alarm_deliveries(device_id, item_id);
CREATE TABLE IF NOT EXISTS calendar_backup_restore_receipts (
    restore_operation_id TEXT PRIMARY KEY,
    backup_id TEXT NOT NULL,
    object_sha256_hex TEXT NOT NULL,
    receipt_json TEXT NOT NULL,
    created_at_ms INTEGER NOT NULL
);
-- Every local row, taken before a pull restarts from revision zero.
CREATE TABLE IF NOT EXISTS calendar_reconcile_candidates (
    record_type INTEGER NOT NULL,
    id TEXT NOT NULL,
    revision INTEGER NOT NULL,
    base_revision INTEGER NOT NULL,
    mutation_id TEXT NOT NULL,
    edited_at_ms INTEGER NOT NULL,
    deleted INTEGER NOT NULL,
    parent_id TEXT NOT NULL,
    secondary_id TEXT NOT NULL,
    parent_base_revision INTEGER NOT NULL,
    payload_ciphertext BLOB,
    payload_nonce BLOB,
    dek_version INTEGER,
    local_dirty INTEGER NOT NULL,
    reject_reason TEXT,
    remote_seen INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (record_type, id)
);
)sql";

const std::array<std::string, 9>& calendar_texts() {
  static const std::array<std::string, 9> scripts{
      // 1
      envelope_table("calendar_collections_local") + envelope_table("calendar_items_local") +
          envelope_table("calendar_tasks_local") + envelope_table("creator_work_items_local") +
          envelope_table("calendar_item_exceptions_local") +
          live_index("idx_calendar_item_exceptions_live_occurrence", "calendar_item_exceptions_local",
                     "parent_id, secondary_id", true) +
          envelope_table("calendar_links_local") +
          "-- Links of different kinds may join the same two records.\n"
          "DROP INDEX IF EXISTS idx_calendar_links_live_pair;\n" +
          live_index("idx_calendar_links_live_pair_lookup", "calendar_links_local", "parent_id, secondary_id") +
          envelope_table("calendar_focus_links_local") +
          live_index("idx_calendar_focus_links_one_owner", "calendar_focus_links_local", "secondary_id", true) +
          std::string(kCalendarLedgers),
      // 2
      envelope_table("creator_projects_local") + envelope_table("creator_deliverables_local") +
          live_index("idx_creator_deliverables_parent", "creator_deliverables_local", "parent_id") +
          envelope_table("creator_project_phases_local") +
          live_index("idx_creator_project_phases_parent", "creator_project_phases_local", "parent_id") +
          "-- A replica that pulled before generation 2 must reconcile once.\n"
          "INSERT INTO meta (key, value) VALUES ('calendar_supported_record_generation',\n"
          "    CASE WHEN EXISTS (SELECT 1 FROM meta WHERE key = 'calendar_pull_revision') THEN '1' ELSE '2' END)\n"
          "    ON CONFLICT(key) DO NOTHING;\n",
      // 3
      envelope_table("creator_feedback_windows_local") +
          live_index("idx_creator_feedback_windows_parent", "creator_feedback_windows_local", "parent_id") +
          envelope_table("creator_dependencies_local") +
          live_index("idx_creator_dependencies_parent", "creator_dependencies_local", "parent_id") +
          envelope_table("creator_schedule_templates_local") + raise_generation("3"),
      // 4
      envelope_table("calendar_note_associations_local") +
          live_index("idx_calendar_note_associations_owner", "calendar_note_associations_local", "parent_id") +
          live_index("idx_calendar_note_associations_note", "calendar_note_associations_local", "secondary_id") +
          live_index("ux_calendar_note_associations_live_pair", "calendar_note_associations_local",
                     "parent_id, secondary_id", true) +
          raise_generation("4"),
      // 5
      R"sql(-- A device-local, rebuildable lookup: nothing of the session itself is copied here.
CREATE TABLE IF NOT EXISTS creator_focus_projection_local (
    canonical_link_id TEXT PRIMARY KEY,
    logical_event_id TEXT NOT NULL UNIQUE,
    project_id TEXT NOT NULL,
    work_item_id TEXT NOT NULL,
    source TEXT NOT NULL CHECK (source IN ('app_usage', 'toolbox')),
    session_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_creator_focus_projection_project_link
    ON creator_focus_projection_local(project_id, canonical_link_id DESC);
INSERT INTO meta (key, value) VALUES ('creator_focus_source_generation', '1') ON CONFLICT(key) DO NOTHING;
INSERT INTO meta (key, value) VALUES ('creator_focus_built_generation', '0') ON CONFLICT(key) DO NOTHING;
INSERT INTO meta (key, value) VALUES ('creator_focus_trigger_version', '0') ON CONFLICT(key) DO NOTHING;
)sql",
      // 6
      envelope_table("creator_customers_local") + raise_generation("5"),
      // 7
      "-- Here secondary_id is a keyed HMAC of the file key, never the file name.\n" +
          envelope_table("calendar_file_assignments_local") +
          "CREATE INDEX IF NOT EXISTS idx_calendar_file_assignments_key ON calendar_file_assignments_local"
          "(secondary_id, deleted);\n" +
          envelope_table("calendar_usage_credits_local") +
          "CREATE INDEX IF NOT EXISTS idx_calendar_usage_credits_parent ON calendar_usage_credits_local"
          "(parent_id, deleted);\n"
          "CREATE INDEX IF NOT EXISTS idx_calendar_usage_credits_key ON calendar_usage_credits_local"
          "(secondary_id, deleted);\n" +
          R"sql(-- Local only. Rebuilt with an interval key by migration 13.
CREATE TABLE IF NOT EXISTS usage_credit_events (
    client_event_id TEXT PRIMARY KEY,
    credit_id TEXT NOT NULL,
    project_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_usage_credit_events_credit ON usage_credit_events(credit_id);
CREATE INDEX IF NOT EXISTS idx_usage_credit_events_project ON usage_credit_events(project_id);
-- The nonce each credit was indexed at: a refresh opens only credits that changed.
CREATE TABLE IF NOT EXISTS usage_credit_index_state (
    credit_id TEXT PRIMARY KEY,
    payload_nonce BLOB NOT NULL
);
)sql" + raise_generation("6"),
      // 8
      R"sql(-- Local only. Rebuilt with interval columns by migration 14.
CREATE TABLE IF NOT EXISTS usage_credit_exclusions (
    client_event_id TEXT PRIMARY KEY,
    file_key_id TEXT,
    excluded_at_ms INTEGER NOT NULL
);
)sql",
      // 9
      R"sql(-- Calendars this device knows are deleted for good.
CREATE TABLE IF NOT EXISTS calendar_deleted_collections_local (
    id TEXT PRIMARY KEY NOT NULL,
    recorded_at_ms INTEGER NOT NULL
);
)sql",
  };
  return scripts;
}

constexpr std::string_view kV13 = R"sql(-- One usage record may count for different projects in disjoint intervals.
DROP TABLE IF EXISTS usage_credit_events;
CREATE TABLE usage_credit_events (
    client_event_id TEXT NOT NULL,
    span_start_ms INTEGER NOT NULL,
    span_end_ms INTEGER NOT NULL,
    credit_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    PRIMARY KEY (client_event_id, span_start_ms, span_end_ms)
);
CREATE INDEX IF NOT EXISTS idx_usage_credit_events_credit ON usage_credit_events(credit_id);
CREATE INDEX IF NOT EXISTS idx_usage_credit_events_project ON usage_credit_events(project_id);
-- The next refresh rebuilds the whole index.
DELETE FROM usage_credit_index_state;
)sql";

constexpr std::string_view kV14 = R"sql(CREATE TABLE usage_credit_exclusion_spans (
    client_event_id TEXT NOT NULL,
    span_start_ms INTEGER NOT NULL,
    span_end_ms INTEGER NOT NULL,
    file_key_id TEXT,
    excluded_at_ms INTEGER NOT NULL,
    PRIMARY KEY (client_event_id, span_start_ms, span_end_ms)
);
-- An exclusion made before intervals existed covers the whole record.
INSERT INTO usage_credit_exclusion_spans (client_event_id, span_start_ms, span_end_ms, file_key_id, excluded_at_ms)
    SELECT client_event_id, 0, 9223372036854775807, file_key_id, excluded_at_ms FROM usage_credit_exclusions;
DROP TABLE usage_credit_exclusions;
ALTER TABLE usage_credit_exclusion_spans RENAME TO usage_credit_exclusions;
)sql";

constexpr std::string_view kV15 = R"sql(CREATE TABLE IF NOT EXISTS calendar_progress_links (
    project_id TEXT PRIMARY KEY NOT NULL,
    link_id TEXT NOT NULL UNIQUE,
    progress_digest TEXT,
    sent_at_ms INTEGER
);
)sql";

constexpr migrator::MigrationCatalogEntry kCalendarCatalog[] = {
    {.name = "V13__usage_credit_span_index", .sql = kV13, .version = 13},
    {.name = "V14__usage_credit_exclusion_spans", .sql = kV14, .version = 14},
    {.name = "V15__calendar_progress_links", .sql = kV15, .version = 15},
};

template <std::size_t N>
std::vector<std::string> as_vector(const std::array<std::string, N>& a) {
  return {a.begin(), a.end()};
}

}  // namespace

std::vector<std::string> split_at_every_semicolon(std::string_view script) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t end = script.find(';');
    std::string piece = trimmed(script.substr(0, end));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (end == std::string_view::npos) break;
    script.remove_prefix(end + 1);
  }
  return out;
}

std::vector<std::string> split_at_line_semicolons(std::string_view script) {
  return split_lines(script, [](std::string_view line) { return text::trim_end(line).ends_with(';'); });
}

std::vector<std::string> split_schema_statements(std::string_view script) {
  return split_lines(script,
                     [](std::string_view line) { return !is_comment_line(line) && text::trim_end(line).ends_with(';'); });
}

std::span<const std::string> pixelart_statements() { return kPixelart; }

std::span<const std::string> local_user_store_statements() {
  static const std::vector<std::string> statements = [] {
    std::vector<std::string> out{std::string(kPinnedRooms), std::string(kIdentityGroups)};
    for (std::string& s : split_at_every_semicolon(kPreferencesScript)) out.push_back(std::move(s));
    return out;
  }();
  return statements;
}

std::span<const std::string> activity_tag_statements() {
  static const std::vector<std::string> statements = split_at_line_semicolons(activity_tag_script());
  return statements;
}

std::span<const std::string> notes_statements() {
  static const std::vector<std::string> statements = split_schema_statements(notes_script());
  return statements;
}

std::span<const std::string> toolbox_statements() {
  static const std::vector<std::string> statements = split_schema_statements(toolbox_script());
  return statements;
}

std::span<const std::vector<std::string>> calendar_scripts() {
  static const std::vector<std::vector<std::string>> scripts = [] {
    std::vector<std::vector<std::string>> out;
    for (const std::string& text : calendar_texts()) out.push_back(split_at_line_semicolons(text));
    return out;
  }();
  return scripts;
}

std::span<const migrator::MigrationCatalogEntry> calendar_migration_catalog() { return kCalendarCatalog; }

std::string_view local_user_preferences_script() { return kPreferencesScript; }
std::string_view activity_tag_schema_script() { return activity_tag_script(); }
std::string_view notes_schema_script() { return notes_script(); }
std::string_view toolbox_schema_script() { return toolbox_script(); }
std::span<const std::string> calendar_script_texts() { return calendar_texts(); }

boost::asio::awaitable<db::Result<void>> run_statements(const db::Pool& pool,
                                                        std::span<const std::string> statements) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  co_return co_await conn->run([statements](db::Connection& c) -> db::Result<void> {
    for (const std::string& statement : statements) SORVANE_TRY(c.execute(statement));
    return {};
  });
}

boost::asio::awaitable<db::Result<void>> add_column_if_missing(const db::Pool& pool, std::string_view table,
                                                               std::string_view column, std::string_view declaration) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  co_return co_await conn->run([table, column, declaration](db::Connection& c) {
    return focus::db::add_column_if_missing(c, table, column, declaration);
  });
}

}  // namespace sorvane::assembly
