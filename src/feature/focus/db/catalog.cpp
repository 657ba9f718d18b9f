#include "feature/focus/db/catalog.hpp"

namespace sorvane::focus::db {
namespace {

// Every statement of a pre-ledger entry is an idempotent CREATE, so a file
// whose tables predate the ledger takes it again without harm.
constexpr std::string_view kV1FocusLocalSchema = R"sql(-- The focus tables of the account database and its key/value table, which
-- every feature of the account shares.
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_meta (
    bundle_id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_usages (
    id TEXT PRIMARY KEY,
    client_event_id TEXT NOT NULL UNIQUE,
    device_id TEXT NOT NULL,
    bundle_id TEXT NOT NULL REFERENCES app_meta(bundle_id),
    started_at TEXT NOT NULL,
    ended_at TEXT NOT NULL,
    duration_seconds INTEGER NOT NULL CHECK (duration_seconds >= 0 AND duration_seconds <= 28800),
    window_title_ciphertext BLOB NOT NULL,
    window_title_nonce BLOB NOT NULL,
    document_name_ciphertext BLOB NOT NULL,
    document_name_nonce BLOB NOT NULL,
    dek_version INTEGER NOT NULL,
    room_id TEXT,
    local_dirty INTEGER NOT NULL DEFAULT 1,
    last_sync_attempt_at TEXT,
    sync_attempt_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    reject_reason TEXT
);
CREATE INDEX IF NOT EXISTS idx_app_usages_dirty ON app_usages(local_dirty, started_at);
CREATE INDEX IF NOT EXISTS idx_app_usages_time ON app_usages(started_at);
CREATE TABLE IF NOT EXISTS focus_archived_restore_days (
    business_date TEXT PRIMARY KEY,
    state TEXT NOT NULL CHECK (state IN ('READY', 'EMPTY')),
    returned_record_count INTEGER NOT NULL CHECK (returned_record_count >= 0),
    restored_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_blacklist_intervals (
    bundle_id TEXT NOT NULL,
    hidden_from_ms INTEGER NOT NULL,
    hidden_until_ms INTEGER CHECK (hidden_until_ms IS NULL OR hidden_until_ms > hidden_from_ms),
    PRIMARY KEY (bundle_id, hidden_from_ms)
);
CREATE INDEX IF NOT EXISTS idx_app_blacklist_intervals_time ON app_blacklist_intervals(hidden_from_ms, hidden_until_ms);
CREATE TABLE IF NOT EXISTS focus_screenshot_index (
    taken_at_ms INTEGER PRIMARY KEY,
    bundle_id TEXT NOT NULL,
    device_id TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_local_profile (
    bundle_id TEXT PRIMARY KEY,
    exe_path TEXT,
    display_name TEXT,
    icon_data_url TEXT,
    updated_at TEXT NOT NULL
);
)sql";

constexpr migrator::MigrationCatalogEntry kCatalog[] = {
    {.name = "V1__focus_local_schema", .sql = kV1FocusLocalSchema, .version = 1, .pre_ledger = true},
};

}  // namespace

std::span<const migrator::MigrationCatalogEntry> focus_migration_catalog() { return kCatalog; }

}  // namespace sorvane::focus::db
