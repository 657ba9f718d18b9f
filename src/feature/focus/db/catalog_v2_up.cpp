#include "feature/focus/db/catalog_v2_up.hpp"

namespace sorvane::focus::db {
namespace {

constexpr std::string_view kV2 = R"sql(-- one history-restore job per account, with its days
CREATE TABLE IF NOT EXISTS focus_history_restore_jobs (
  job_id TEXT PRIMARY KEY NOT NULL,
  singleton INTEGER NOT NULL UNIQUE CHECK (singleton = 1),
  from_date TEXT NOT NULL,
  through_date TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('running', 'paused', 'completed', 'cancelled')),
  pause_reason TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS focus_history_restore_job_days (
  job_id TEXT NOT NULL REFERENCES focus_history_restore_jobs(job_id) ON DELETE CASCADE,
  business_date TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('pending', 'running', 'done', 'waiting', 'failed')),
  source TEXT CHECK (source IS NULL OR source IN ('archive', 'snapshot')),
  result_state TEXT CHECK (result_state IS NULL OR result_state IN ('ready', 'empty', 'archiving', 'cold', 'restoring')),
  returned_record_count INTEGER NOT NULL DEFAULT 0 CHECK (returned_record_count >= 0),
  attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
  retry_after_at TEXT,
  error_code TEXT,
  PRIMARY KEY (job_id, business_date)
);
)sql";

constexpr std::string_view kV7 = R"sql(-- foreground time whose application is not known yet
CREATE TABLE IF NOT EXISTS focus_pending_intervals (
  event_id TEXT PRIMARY KEY NOT NULL,
  owner_user_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  session_generation INTEGER NOT NULL CHECK (session_generation >= 0),
  candidate_generation INTEGER NOT NULL CHECK (candidate_generation >= 0),
  claim_hash BLOB NOT NULL CHECK (length(claim_hash) = 32),
  process_id INTEGER,
  process_created_filetime_100ns INTEGER,
  started_at_ms INTEGER NOT NULL CHECK (started_at_ms >= 0),
  observed_through_ms INTEGER NOT NULL CHECK (observed_through_ms >= started_at_ms),
  ended_at_ms INTEGER CHECK (ended_at_ms IS NULL OR ended_at_ms >= started_at_ms),
  status TEXT NOT NULL CHECK (status IN ('open', 'pending', 'attributed')),
  seal_reason TEXT CHECK (seal_reason IS NULL OR seal_reason IN ('afk', 'sleep', 'logout', 'missing', 'switch', 'interrupted', 'confirmed')),
  resolved_bundle_ciphertext BLOB,
  resolved_bundle_nonce BLOB,
  resolved_dek_version INTEGER,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  UNIQUE (owner_user_id, device_id, session_id, session_generation, candidate_generation),
  CHECK ((process_id IS NULL AND process_created_filetime_100ns IS NULL) OR (process_id BETWEEN 1 AND 4294967295 AND process_created_filetime_100ns > 0)),
  CHECK ((status = 'open' AND ended_at_ms IS NULL AND seal_reason IS NULL AND resolved_bundle_ciphertext IS NULL AND resolved_bundle_nonce IS NULL AND resolved_dek_version IS NULL) OR (status = 'pending' AND ended_at_ms IS NOT NULL AND ended_at_ms = observed_through_ms AND seal_reason IS NOT NULL AND resolved_bundle_ciphertext IS NULL AND resolved_bundle_nonce IS NULL AND resolved_dek_version IS NULL) OR (status = 'attributed' AND ended_at_ms IS NOT NULL AND ended_at_ms = observed_through_ms AND seal_reason IS NOT NULL AND length(resolved_bundle_ciphertext) > 0 AND length(resolved_bundle_nonce) = 12 AND resolved_dek_version > 0))
);
CREATE INDEX IF NOT EXISTS idx_focus_pending_owner_device_time ON focus_pending_intervals(owner_user_id, device_id, started_at_ms);
CREATE INDEX IF NOT EXISTS idx_focus_pending_open ON focus_pending_intervals(owner_user_id, device_id, started_at_ms) WHERE status = 'open';
CREATE INDEX IF NOT EXISTS idx_focus_pending_owner_device_end ON focus_pending_intervals(owner_user_id, device_id, ended_at_ms) WHERE ended_at_ms IS NOT NULL;
)sql";

constexpr std::string_view kV11 = R"sql(-- the outbox of room focus evidence
CREATE TABLE IF NOT EXISTS room_focus_evidence (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  room_id TEXT NOT NULL,
  started_at_ms INTEGER NOT NULL,
  ended_at_ms INTEGER NOT NULL CHECK (ended_at_ms > started_at_ms),
  attempt_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at_ms INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_room_focus_evidence_due ON room_focus_evidence(device_id, next_attempt_at_ms, started_at_ms);
CREATE INDEX IF NOT EXISTS idx_room_focus_evidence_started ON room_focus_evidence(started_at_ms);
)sql";

constexpr std::string_view kV12 = R"sql(-- lengths in milliseconds; older rows read NULL
ALTER TABLE app_usages ADD COLUMN duration_ms INTEGER;
)sql";

constexpr std::string_view kV16 = R"sql(-- the sync status reads the latest attempt from one end of this index
CREATE INDEX IF NOT EXISTS idx_app_usages_last_sync_attempt ON app_usages(last_sync_attempt_at);
)sql";

constexpr std::string_view kV17 = R"sql(-- one mark per record in the local history backup
CREATE TABLE IF NOT EXISTS focus_local_backup_marks (
  client_event_id TEXT PRIMARY KEY NOT NULL,
  outcome TEXT NOT NULL CHECK (outcome IN ('stored', 'invalid', 'day_full')),
  marked_at TEXT NOT NULL
);
)sql";

constexpr std::string_view kV18 = R"sql(-- placeholders of imported applications and the rows a merge rewrote
CREATE TABLE IF NOT EXISTS app_identity_merges (
  source_bundle_id TEXT PRIMARY KEY NOT NULL,
  target_bundle_id TEXT,
  origin TEXT NOT NULL CHECK (origin IN ('auto', 'manual')),
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_identity_merge_rows (
  row_kind TEXT NOT NULL CHECK (row_kind IN ('usage', 'screenshot')),
  row_key TEXT NOT NULL,
  source_bundle_id TEXT NOT NULL,
  PRIMARY KEY (row_kind, row_key)
);
CREATE INDEX IF NOT EXISTS idx_app_identity_merge_rows_source ON app_identity_merge_rows(source_bundle_id);
)sql";

// Trigger bodies stay on one line: the migrator ends a statement at a line
// ending in ";". The triggers check NOT EXISTS rather than OR IGNORE so an
// outer write's own conflict clause cannot fail on a queued range.
constexpr std::string_view kV19 = R"sql(-- per-UTC-day roll-ups of app_usages, rebuilt from the days queued as dirty
CREATE TABLE IF NOT EXISTS app_usage_day_apps (
  day TEXT NOT NULL,
  bundle_id TEXT NOT NULL,
  union_ms INTEGER NOT NULL,
  PRIMARY KEY (day, bundle_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS app_usage_day_devices (
  day TEXT NOT NULL,
  device_id TEXT NOT NULL,
  bundle_id TEXT NOT NULL,
  first_ms INTEGER NOT NULL,
  last_ms INTEGER NOT NULL,
  PRIMARY KEY (day, device_id, bundle_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS app_usage_day_dirty (
  from_day TEXT NOT NULL,
  to_day TEXT NOT NULL,
  PRIMARY KEY (from_day, to_day)
) WITHOUT ROWID;
-- the whole existing history, read from the two ends of the started_at index
INSERT OR IGNORE INTO app_usage_day_dirty (from_day, to_day)
SELECT from_day, to_day FROM (
SELECT substr((SELECT MIN(started_at) FROM app_usages), 1, 10) AS from_day,
date(substr((SELECT MAX(started_at) FROM app_usages), 1, 10), '+2 days') AS to_day
)
WHERE from_day IS NOT NULL AND to_day IS NOT NULL;
CREATE TRIGGER IF NOT EXISTS app_usages_day_rollup_insert
AFTER INSERT ON app_usages
BEGIN
INSERT INTO app_usage_day_dirty (from_day, to_day) SELECT substr(NEW.started_at, 1, 10), substr(NEW.ended_at, 1, 10) WHERE NOT EXISTS (SELECT 1 FROM app_usage_day_dirty WHERE from_day = substr(NEW.started_at, 1, 10) AND to_day = substr(NEW.ended_at, 1, 10)); END;
CREATE TRIGGER IF NOT EXISTS app_usages_day_rollup_delete
AFTER DELETE ON app_usages
BEGIN
INSERT INTO app_usage_day_dirty (from_day, to_day) SELECT substr(OLD.started_at, 1, 10), substr(OLD.ended_at, 1, 10) WHERE NOT EXISTS (SELECT 1 FROM app_usage_day_dirty WHERE from_day = substr(OLD.started_at, 1, 10) AND to_day = substr(OLD.ended_at, 1, 10)); END;
CREATE TRIGGER IF NOT EXISTS app_usages_day_rollup_update
AFTER UPDATE OF bundle_id, device_id, started_at, ended_at, local_dirty ON app_usages
WHEN OLD.bundle_id IS NOT NEW.bundle_id
OR OLD.device_id IS NOT NEW.device_id
OR OLD.started_at IS NOT NEW.started_at
OR OLD.ended_at IS NOT NEW.ended_at
OR (OLD.local_dirty = 2) IS NOT (NEW.local_dirty = 2)
BEGIN
INSERT INTO app_usage_day_dirty (from_day, to_day) SELECT substr(OLD.started_at, 1, 10), substr(OLD.ended_at, 1, 10) WHERE NOT EXISTS (SELECT 1 FROM app_usage_day_dirty WHERE from_day = substr(OLD.started_at, 1, 10) AND to_day = substr(OLD.ended_at, 1, 10)); INSERT INTO app_usage_day_dirty (from_day, to_day) SELECT substr(NEW.started_at, 1, 10), substr(NEW.ended_at, 1, 10) WHERE NOT EXISTS (SELECT 1 FROM app_usage_day_dirty WHERE from_day = substr(NEW.started_at, 1, 10) AND to_day = substr(NEW.ended_at, 1, 10)); END;
)sql";

constexpr std::string_view kV20 = R"sql(-- the icon the user chose for an application on this device
CREATE TABLE IF NOT EXISTS app_custom_icons (
  bundle_id TEXT PRIMARY KEY NOT NULL COLLATE NOCASE,
  data_url TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

constexpr migrator::MigrationCatalogEntry kEntries[] = {
    {.name = "V2__history_restore_jobs", .sql = kV2, .version = 2, .pre_ledger = true},
    {.name = "V7__focus_pending_intervals", .sql = kV7, .version = 7, .pre_ledger = true},
    {.name = "V11__room_focus_evidence", .sql = kV11, .version = 11},
    {.name = "V12__focus_usage_duration_ms", .sql = kV12, .version = 12},
    {.name = "V16__app_usages_sync_attempt_index", .sql = kV16, .version = 16},
    {.name = "V17__focus_local_backup_marks", .sql = kV17, .version = 17},
    {.name = "V18__app_identity_merges", .sql = kV18, .version = 18},
    {.name = "V19__app_usage_day_rollup", .sql = kV19, .version = 19},
    {.name = "V20__app_custom_icons", .sql = kV20, .version = 20},
};

}  // namespace

std::span<const migrator::MigrationCatalogEntry> focus_catalog_after_v1() { return kEntries; }

}  // namespace sorvane::focus::db
