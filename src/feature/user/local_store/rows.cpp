#include "feature/user/local_store/rows.hpp"

#include <array>

#include "feature/user/local_store/db.hpp"
#include "kernel/db/transaction.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::user {

db::Error invalid_data_error(std::string_view message) {
  db::Error e;
  e.kind = db::ErrorKind::type_mismatch;
  e.code = db::rc::mismatch;
  e.extended_code = db::rc::mismatch;
  e.message = "encountered unexpected or invalid data: " + std::string(message);
  return e;
}

db::Error row_not_found_error() {
  db::Error e;
  e.kind = db::ErrorKind::misuse;
  e.message = "no rows returned by a query that expected to return at least one row";
  return e;
}

std::string db_error_text(const db::Error& error) { return error.message; }

}  // namespace sorvane::user

namespace sorvane::user::rows {

namespace {

constexpr std::string_view kCreatePinnedRooms =
    "CREATE TABLE IF NOT EXISTS local_pinned_rooms ( singleton INTEGER PRIMARY KEY CHECK(singleton=1), "
    "room_ids_json TEXT NOT NULL, local_dirty INTEGER NOT NULL DEFAULT 0, revision INTEGER NOT NULL DEFAULT 1)";
constexpr std::string_view kCreateAppGroups =
    "CREATE TABLE IF NOT EXISTS local_app_identity_groups ( singleton INTEGER PRIMARY KEY CHECK(singleton=1), "
    "groups_json TEXT NOT NULL, local_dirty INTEGER NOT NULL DEFAULT 0, revision INTEGER NOT NULL DEFAULT 1)";

constexpr std::string_view kSelectPreferences = "SELECT * FROM local_user_preferences WHERE singleton=1";
constexpr std::string_view kUpsertPreferences =
    "INSERT INTO local_user_preferences (singleton,focus_app_whitelist_json,focus_app_limit,afk_threshold_seconds,"
    "time_zone, notify_pomodoro_complete,notify_daily_summary,notify_focus_app_switch, receive_room_interactions,"
    "local_dirty,revision) VALUES(1,?1,?2,?3,?4,?5,?6,?7,?8,?9,1) ON CONFLICT(singleton) DO UPDATE SET "
    "focus_app_whitelist_json=?1,focus_app_limit=?2, afk_threshold_seconds=?3,time_zone=?4,"
    "notify_pomodoro_complete=?5,notify_daily_summary=?6, notify_focus_app_switch=?7,receive_room_interactions=?8,"
    "local_dirty=?9,revision=revision+1";
constexpr std::string_view kSelectDirty = "SELECT local_dirty FROM local_user_preferences WHERE singleton=1";
constexpr std::string_view kStoreServerPreferences =
    "UPDATE local_user_preferences SET focus_app_whitelist_json=?1,focus_app_limit=?2, afk_threshold_seconds=?3,"
    "time_zone=?4,notify_pomodoro_complete=?5,notify_daily_summary=?6, notify_focus_app_switch=?7,"
    "receive_room_interactions=?8,revision=revision+1 WHERE singleton=1 AND local_dirty=0";
constexpr std::string_view kUpdateRoomInteractions =
    "UPDATE local_user_preferences SET receive_room_interactions=?1,revision=revision+1 WHERE singleton=1";

constexpr std::string_view kSelectAppSettings =
    "SELECT bundle_id,allow_screenshot,is_blacklisted,theme_color FROM local_app_settings";
constexpr std::string_view kUpsertAppSetting =
    "INSERT INTO local_app_settings (bundle_id,allow_screenshot,is_blacklisted,theme_color,local_dirty,revision) "
    "VALUES(?1,?2,?3,?4,?5,1) ON CONFLICT(bundle_id) DO UPDATE SET allow_screenshot=?2,is_blacklisted=?3,"
    "theme_color=?4, local_dirty=?5,revision=revision+1";
constexpr std::string_view kHideAppLocally =
    "INSERT INTO local_app_settings (bundle_id,allow_screenshot,is_blacklisted,theme_color,local_dirty,revision) "
    "VALUES(?1,?2,?3,?4,1,1) ON CONFLICT(bundle_id) DO UPDATE SET allow_screenshot=?2,is_blacklisted=?3,"
    "theme_color=?4, local_dirty=1,revision=revision+1";
constexpr std::string_view kDeleteCleanAppSettings = "DELETE FROM local_app_settings WHERE local_dirty=0";
constexpr std::string_view kInsertServerAppSetting =
    "INSERT INTO local_app_settings (bundle_id,allow_screenshot,is_blacklisted,theme_color,local_dirty,revision) "
    "VALUES(?1,?2,?3,?4,0,1) ON CONFLICT(bundle_id) DO NOTHING";
constexpr std::string_view kSelectDirtyAppSettings =
    "SELECT bundle_id FROM local_app_settings WHERE local_dirty=1 ORDER BY bundle_id";

constexpr std::string_view kSelectHiddenIntervals =
    "SELECT bundle_id,hidden_from_ms,hidden_until_ms FROM app_blacklist_intervals ORDER BY bundle_id,hidden_from_ms";

constexpr std::string_view kSelectReconciled =
    "SELECT room_interactions_reconciled FROM local_account_preference_state WHERE singleton=1";
constexpr std::string_view kMarkReconciled =
    "INSERT INTO local_account_preference_state(singleton,room_interactions_reconciled) VALUES(1,1) "
    "ON CONFLICT(singleton) DO UPDATE SET room_interactions_reconciled=1";
constexpr std::string_view kSelectBackfill = "SELECT done FROM local_focus_app_backfill WHERE singleton=1";
constexpr std::string_view kMarkBackfill =
    "INSERT INTO local_focus_app_backfill(singleton,done) VALUES(1,1) ON CONFLICT(singleton) DO UPDATE SET done=1";

db::Result<bool> flag_row(db::Connection& c, std::string_view sql) {
  auto row = SORVANE_TRY(c.query_one<std::int64_t>(sql));
  return row.has_value() && *row != 0;
}

}  // namespace

const std::string_view kPreferencesScript =
    "\n"
    "CREATE TABLE IF NOT EXISTS local_user_preferences (\n"
    "  singleton INTEGER PRIMARY KEY CHECK(singleton=1),\n"
    "  focus_app_whitelist_json TEXT NOT NULL,\n"
    "  focus_app_limit INTEGER NOT NULL,\n"
    "  afk_threshold_seconds INTEGER NOT NULL,\n"
    "  time_zone TEXT NOT NULL,\n"
    "  notify_pomodoro_complete INTEGER NOT NULL,\n"
    "  notify_daily_summary INTEGER NOT NULL,\n"
    "  notify_focus_app_switch INTEGER NOT NULL,\n"
    "  receive_room_interactions INTEGER NOT NULL,\n"
    "  local_dirty INTEGER NOT NULL DEFAULT 0,\n"
    "  revision INTEGER NOT NULL DEFAULT 1\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS local_app_settings (\n"
    "  bundle_id TEXT PRIMARY KEY,\n"
    "  allow_screenshot INTEGER NOT NULL,\n"
    "  is_blacklisted INTEGER NOT NULL,\n"
    "  theme_color TEXT,\n"
    "  local_dirty INTEGER NOT NULL DEFAULT 0,\n"
    "  revision INTEGER NOT NULL DEFAULT 1\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS local_account_preference_state (\n"
    "  singleton INTEGER PRIMARY KEY CHECK(singleton=1),\n"
    "  room_interactions_reconciled INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS local_focus_app_backfill (\n"
    "  singleton INTEGER PRIMARY KEY CHECK(singleton=1),\n"
    "  done INTEGER NOT NULL\n"
    ");\n";

db::Result<void> ensure_local_preference_tables(db::Connection& c) {
  std::string_view rest = kPreferencesScript;
  while (!rest.empty()) {
    const std::size_t cut = rest.find(';');
    std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    const auto first = piece.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string_view::npos) continue;
    piece = piece.substr(first, piece.find_last_not_of(" \t\n\r\v\f") - first + 1);
    SORVANE_TRY(c.exec(piece));
  }
  // A row that is there, readable or not, is left as it is.
  auto stored = load_local_user_preferences(c);
  if (!stored && stored.error().kind != db::ErrorKind::type_mismatch) return std::unexpected(std::move(stored.error()));
  if (stored && !*stored) SORVANE_TRY(upsert_local_user_preferences(c, default_user_preferences(), false));
  return {};
}

db::Result<void> install_local_user_tables(db::Connection& c) {
  SORVANE_TRY(c.exec(kCreatePinnedRooms));
  SORVANE_TRY(c.exec(kCreateAppGroups));
  return ensure_local_preference_tables(c);
}

db::Result<std::optional<UserPreferences>> load_local_user_preferences(db::Connection& c) {
  auto stmt = SORVANE_TRY(c.prepare(kSelectPreferences));
  if (!SORVANE_TRY(stmt.step())) return std::nullopt;
  const db::Row row = stmt.row();
  std::array<int, 8> at{};
  at.fill(-1);
  constexpr std::array<std::string_view, 8> names{"focus_app_whitelist_json", "focus_app_limit",
                                                   "afk_threshold_seconds",    "time_zone",
                                                   "notify_pomodoro_complete", "notify_daily_summary",
                                                   "notify_focus_app_switch",  "receive_room_interactions"};
  for (int i = 0; i < row.column_count(); ++i) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (row.column_name(i) == names[k]) at[k] = i;
    }
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (at[k] < 0) return std::unexpected(invalid_data_error("no column " + std::string(names[k])));
  }
  UserPreferences p;
  const std::string whitelist = SORVANE_TRY(row.get<std::string>(at[0]));
  auto entries = json::decode<std::vector<std::string>>(whitelist);
  if (!entries) return std::unexpected(invalid_data_error("corrupt local focus whitelist: " + entries.error().text()));
  p.focus_app_whitelist = std::move(*entries);
  p.focus_app_limit = clamp_focus_app_limit(SORVANE_TRY(row.get<std::int64_t>(at[1])));
  p.afk_threshold_seconds = clamp_afk_threshold(SORVANE_TRY(row.get<std::int64_t>(at[2])));
  p.time_zone = SORVANE_TRY(row.get<std::string>(at[3]));
  p.notify_pomodoro_complete = SORVANE_TRY(row.get<bool>(at[4]));
  p.notify_daily_summary = SORVANE_TRY(row.get<bool>(at[5]));
  p.notify_focus_app_switch = SORVANE_TRY(row.get<bool>(at[6]));
  p.receive_room_interactions = SORVANE_TRY(row.get<bool>(at[7]));
  stmt.reset();
  return p;
}

namespace {

template <class... Extra>
db::Result<std::int64_t> write_preferences(db::Connection& c, std::string_view sql, const UserPreferences& p,
                                           const Extra&... extra) {
  const std::string whitelist = json::encode(whitelist_for_row(p.focus_app_whitelist));
  return c.exec(sql, whitelist, static_cast<std::int64_t>(p.focus_app_limit),
                static_cast<std::int64_t>(p.afk_threshold_seconds), p.time_zone, p.notify_pomodoro_complete,
                p.notify_daily_summary, p.notify_focus_app_switch, p.receive_room_interactions, extra...);
}

}  // namespace

db::Result<std::int64_t> upsert_local_user_preferences(db::Connection& c, const UserPreferences& p, bool local_dirty) {
  return write_preferences(c, kUpsertPreferences, p, local_dirty);
}

db::Result<bool> read_user_preferences_dirty(db::Connection& c) {
  auto row = SORVANE_TRY(c.query_one<std::int64_t>(kSelectDirty));
  if (!row) return std::unexpected(row_not_found_error());
  return *row != 0;
}

db::Result<std::int64_t> store_server_user_preferences(db::Connection& c, const UserPreferences& p) {
  return write_preferences(c, kStoreServerPreferences, p);
}

db::Result<std::int64_t> update_room_interactions(db::Connection& c, bool value) {
  return c.exec(kUpdateRoomInteractions, value);
}

db::Result<AppSettingsMap> load_local_app_settings(db::Connection& c) {
  auto rows = SORVANE_TRY((c.query_all<std::string, bool, bool, std::optional<std::string>>(kSelectAppSettings)));
  AppSettingsMap out;
  out.reserve(rows.size());
  for (auto& [bundle, allow, hidden, color] : rows) out.insert_or_assign(std::move(bundle), LocalAppSetting{allow, hidden, std::move(color)});
  return out;
}

db::Result<std::int64_t> upsert_local_app_setting(db::Connection& c, std::string_view bundle_id,
                                                  const LocalAppSetting& setting, bool local_dirty) {
  return c.exec(kUpsertAppSetting, bundle_id, setting.allow_screenshot, setting.is_blacklisted, setting.theme_color,
                local_dirty);
}

db::Result<std::int64_t> mark_app_setting_hidden_locally(db::Connection& c, std::string_view bundle_id,
                                                         const LocalAppSetting& setting) {
  return c.exec(kHideAppLocally, bundle_id, setting.allow_screenshot, setting.is_blacklisted, setting.theme_color);
}

db::Result<void> store_server_app_settings(db::Connection& c, const AppSettingsMap& settings) {
  return db::in_transaction(c, db::TxMode::immediate, [&](db::Connection& tx) -> db::Result<void> {
    SORVANE_TRY(tx.exec(kDeleteCleanAppSettings));
    for (const auto& [bundle, s] : settings) {
      SORVANE_TRY(tx.exec(kInsertServerAppSetting, bundle, s.allow_screenshot, s.is_blacklisted, s.theme_color));
    }
    return {};
  });
}

db::Result<std::vector<std::string>> dirty_app_setting_ids(db::Connection& c) {
  return c.query_all<std::string>(kSelectDirtyAppSettings);
}

db::Result<AppSettingsMap> dirty_app_settings(db::Connection& c) {
  AppSettingsMap all = SORVANE_TRY(load_local_app_settings(c));
  AppSettingsMap out;
  for (const std::string& bundle : SORVANE_TRY(dirty_app_setting_ids(c))) {
    if (auto it = all.find(bundle); it != all.end()) out.insert_or_assign(bundle, it->second);
  }
  return out;
}

db::Result<std::vector<BlacklistInterval>> load_hidden_intervals(db::Connection& c) {
  auto rows = SORVANE_TRY((c.query_all<std::string, std::int64_t, std::optional<std::int64_t>>(kSelectHiddenIntervals)));
  std::vector<BlacklistInterval> out;
  out.reserve(rows.size());
  for (auto& [bundle, from, until] : rows) out.push_back({std::move(bundle), from, until});
  return out;
}

db::Result<std::optional<JsonRow>> load_json_row(db::Connection& c, std::string_view select) {
  auto row = SORVANE_TRY((c.query_one<std::string, bool, std::int64_t>(select)));
  if (!row) return std::nullopt;
  auto& [text, dirty, revision] = *row;
  return JsonRow{std::move(text), dirty, revision};
}

db::Result<bool> room_interactions_reconciled(db::Connection& c) { return flag_row(c, kSelectReconciled); }
db::Result<std::int64_t> mark_room_interactions_reconciled(db::Connection& c) { return c.exec(kMarkReconciled); }
db::Result<bool> focus_app_backfill_done(db::Connection& c) { return flag_row(c, kSelectBackfill); }
db::Result<std::int64_t> mark_focus_app_backfill_done(db::Connection& c) { return c.exec(kMarkBackfill); }

}  // namespace sorvane::user::rows
