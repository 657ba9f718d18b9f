#pragma once
// The preference rows of the account database: the local copy of the
// preferences, the per-application settings, the two one-time account jobs
// and the read of the hidden-interval mirror. Each operation runs on a
// connection inside a job (see local_store/db.hpp for running one from a
// task) and passes the database's errors up unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/user/hidden_interval.hpp"
#include "feature/user/model.hpp"
#include "kernel/db/connection.hpp"

namespace sorvane::user::rows {

// The script of the four preference tables, cut at ";" when it runs.
extern const std::string_view kPreferencesScript;

// The six tables, every statement idempotent, and the default preferences
// row when there is none (written clean).
db::Result<void> install_local_user_tables(db::Connection& c);
// The script and the seed alone.
db::Result<void> ensure_local_preference_tables(db::Connection& c);

// None without a row. A whitelist that is no JSON array of texts fails with
// "corrupt local focus whitelist: " and the reader's message.
db::Result<std::optional<UserPreferences>> load_local_user_preferences(db::Connection& c);
// The whitelist as stored: normalised (whitelist_for_row).
db::Result<std::int64_t> upsert_local_user_preferences(db::Connection& c, const UserPreferences& p, bool local_dirty);
// Row-not-found without a row.
db::Result<bool> read_user_preferences_dirty(db::Connection& c);
// Only a clean row; never changes the flag.
db::Result<std::int64_t> store_server_user_preferences(db::Connection& c, const UserPreferences& p);
// The row keeps its flag.
db::Result<std::int64_t> update_room_interactions(db::Connection& c, bool value);

db::Result<AppSettingsMap> load_local_app_settings(db::Connection& c);
db::Result<std::int64_t> upsert_local_app_setting(db::Connection& c, std::string_view bundle_id,
                                                  const LocalAppSetting& setting, bool local_dirty);
// The hidden flag changed here, not yet sent: the row dirty, revision raised.
db::Result<std::int64_t> mark_app_setting_hidden_locally(db::Connection& c, std::string_view bundle_id,
                                                         const LocalAppSetting& setting);
// Every clean row replaced by the map in one transaction; rows with an
// unsent change stay as they are.
db::Result<void> store_server_app_settings(db::Connection& c, const AppSettingsMap& settings);
// The ids of the rows with an unsent change, by bundle id.
db::Result<std::vector<std::string>> dirty_app_setting_ids(db::Connection& c);
// Those rows' values.
db::Result<AppSettingsMap> dirty_app_settings(db::Connection& c);

// The mirror's rows by bundle id, then start.
db::Result<std::vector<BlacklistInterval>> load_hidden_intervals(db::Connection& c);

db::Result<bool> room_interactions_reconciled(db::Connection& c);
db::Result<std::int64_t> mark_room_interactions_reconciled(db::Connection& c);
db::Result<bool> focus_app_backfill_done(db::Connection& c);
db::Result<std::int64_t> mark_focus_app_backfill_done(db::Connection& c);

// A singleton row holding one JSON text, read without reading the text.
struct JsonRow {
  std::string text;
  bool local_dirty = false;
  std::int64_t revision = 0;
};
// `select` gives the text, the flag and the revision.
db::Result<std::optional<JsonRow>> load_json_row(db::Connection& c, std::string_view select);

}  // namespace sorvane::user::rows
