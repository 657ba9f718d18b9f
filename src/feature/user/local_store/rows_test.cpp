#include "feature/user/local_store/rows.hpp"

#include <gtest/gtest.h>

#include "feature/user/app_groups/storage.hpp"
#include "feature/user/commands/context.hpp"
#include "feature/user/pinned_rooms/storage.hpp"
#include "feature/user/preferences/mirror.hpp"
#include "feature/user/testing.hpp"

namespace sorvane::user {
namespace {

using testing::AccountDb;
using Strings = std::vector<std::string>;
using PrefsRow = std::tuple<std::string, std::int64_t, std::int64_t, std::string, std::int64_t, std::int64_t,
                            std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
constexpr const char* kPrefsRow =
    "SELECT focus_app_whitelist_json, focus_app_limit, afk_threshold_seconds, time_zone, notify_pomodoro_complete, "
    "notify_daily_summary, notify_focus_app_switch, receive_room_interactions, local_dirty, revision "
    "FROM local_user_preferences";

class Rows : public ::testing::Test {
 protected:
  template <class F>
  auto on(F f) {
    return db.on(std::move(f));
  }
  async::Runtime rt{{.workers = 2}};
  AccountDb db{rt};
};

TEST_F(Rows, InstallationSeedsOneCleanDefaultRowAndIsIdempotent) {
  EXPECT_EQ(rows::kPreferencesScript.size(), 1060u);
  db.exec([](db::Connection& c) { return rows::install_local_user_tables(c); });
  EXPECT_EQ((db.row<std::string, std::int64_t, std::int64_t, std::string, std::int64_t, std::int64_t, std::int64_t,
                    std::int64_t, std::int64_t, std::int64_t>(kPrefsRow)),
            (PrefsRow{"[]", 4, 30, "Asia/Shanghai", 1, 1, 0, 1, 0, 1}));
  EXPECT_EQ(db.row<std::int64_t>("SELECT COUNT(*) FROM local_user_preferences"), 1);
  for (const char* table : {"local_app_settings", "local_account_preference_state", "local_focus_app_backfill",
                            "local_app_identity_groups", "local_pinned_rooms"}) {
    EXPECT_EQ(db.row<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    auto refused = on([table](db::Connection& c) {
      return c.execute(std::string("INSERT INTO ") + table + " (singleton) VALUES (2)");
    });
    if (std::string_view(table) != "local_app_settings") EXPECT_FALSE(refused) << table;
  }
  auto loaded = on([](db::Connection& c) { return rows::load_local_user_preferences(c); });
  EXPECT_EQ(loaded.value(), default_user_preferences());
}

TEST_F(Rows, PreferencesAreNormalisedOnWriteAndClampedOnRead) {
  UserPreferences p;
  p.focus_app_whitelist = {"Foo.EXE", "", "foo.exe", "Bar.exe", " "};
  db.exec([&](db::Connection& c) { return rows::upsert_local_user_preferences(c, p, false); });
  EXPECT_EQ(db.row<std::string>("SELECT focus_app_whitelist_json FROM local_user_preferences"), R"(["foo.exe","bar.exe"," "])");

  struct Case {
    std::int64_t limit, afk;
    std::uint32_t limit_out, afk_out;
  } cases[] = {{0, 0, 4, 30}, {2, 29, 4, 30}, {-1, 31, 4, 31}, {9, 3600, 8, 600}, {6, 600, 6, 600}};
  for (const Case& c : cases) {
    db.sql("UPDATE local_user_preferences SET focus_app_limit=" + std::to_string(c.limit) +
           ", afk_threshold_seconds=" + std::to_string(c.afk));
    auto loaded = on([](db::Connection& conn) { return rows::load_local_user_preferences(conn); });
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->focus_app_limit, c.limit_out);
    EXPECT_EQ((*loaded)->afk_threshold_seconds, c.afk_out);
  }
}

TEST_F(Rows, CorruptColumnsFailTheReadWithoutTouchingTheRow) {
  for (std::string_view bad : {"{}", "[1]", "[\"a\"] x", "nonsense", "", "null", "[\"a\",]"}) {
    db.exec([bad](db::Connection& c) {
      return c.exec("UPDATE local_user_preferences SET focus_app_whitelist_json=?1", std::string(bad));
    });
    auto loaded = on([](db::Connection& c) { return rows::load_local_user_preferences(c); });
    ASSERT_FALSE(loaded) << bad;
    EXPECT_TRUE(db_error_text(loaded.error()).starts_with("encountered unexpected or invalid data: corrupt local focus whitelist: "))
        << db_error_text(loaded.error());
    EXPECT_EQ(db.row<std::string>("SELECT focus_app_whitelist_json FROM local_user_preferences"), std::string(bad));
  }
  db.sql("UPDATE local_user_preferences SET focus_app_whitelist_json='[]', notify_daily_summary=2");
  EXPECT_TRUE(on([](db::Connection& c) { return rows::load_local_user_preferences(c); }).value()->notify_daily_summary);
  // A flag stored as text is a failed read, never a guess.
  db.sql("UPDATE local_user_preferences SET notify_daily_summary='yes'");
  EXPECT_FALSE(on([](db::Connection& c) { return rows::load_local_user_preferences(c); }));
  db.sql("UPDATE local_user_preferences SET local_dirty=2");
  EXPECT_TRUE(on([](db::Connection& c) { return rows::read_user_preferences_dirty(c); }).value());
  db.sql("DELETE FROM local_user_preferences");
  auto missing = on([](db::Connection& c) { return rows::read_user_preferences_dirty(c); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(cmd_error_db(missing.error()),
            (CmdError{"db_error", "no rows returned by a query that expected to return at least one row", std::nullopt}));
  EXPECT_EQ(on([](db::Connection& c) { return rows::load_local_user_preferences(c); }).value(), std::nullopt);
}

TEST_F(Rows, ServerValuesOnlyIntoCleanRowsRevisionsAlwaysRise) {
  UserPreferences p;
  p.time_zone = "Europe/Berlin";
  db.sql("UPDATE local_user_preferences SET local_dirty=1");
  EXPECT_EQ(on([&](db::Connection& c) { return rows::store_server_user_preferences(c, p); }).value(), 0);
  EXPECT_EQ(db.row<std::int64_t>("SELECT revision FROM local_user_preferences"), 1);
  db.sql("UPDATE local_user_preferences SET local_dirty=0");
  EXPECT_EQ(on([&](db::Connection& c) { return rows::store_server_user_preferences(c, p); }).value(), 1);
  db.exec([&](db::Connection& c) { return rows::upsert_local_user_preferences(c, p, false); });
  EXPECT_EQ((db.row<std::string, std::int64_t, std::int64_t>("SELECT time_zone, local_dirty, revision FROM local_user_preferences")),
            (std::tuple<std::string, std::int64_t, std::int64_t>{"Europe/Berlin", 0, 3}));
  db.exec([](db::Connection& c) { return rows::update_room_interactions(c, false); });
  EXPECT_EQ(db.row<std::int64_t>("SELECT revision FROM local_user_preferences"), 4);
}

TEST_F(Rows, ServerAppSettingsReplaceCleanRowsAllOrNothing) {
  db.exec([](db::Connection& c) -> db::Result<void> {
    SORVANE_TRY(rows::upsert_local_app_setting(c, "clean.exe", {true, false, std::nullopt}, false));
    SORVANE_TRY(rows::upsert_local_app_setting(c, "dirty.exe", {false, true, "#112233"}, true));
    return {};
  });
  AppSettingsMap from_service{{"dirty.exe", {true, false, std::nullopt}}, {"new.exe", {false, false, "#ABCDEF"}}};
  db.exec([&](db::Connection& c) { return rows::store_server_app_settings(c, from_service); });
  auto all = on([](db::Connection& c) { return rows::load_local_app_settings(c); }).value();
  EXPECT_EQ(all, (AppSettingsMap{{"dirty.exe", {false, true, "#112233"}}, {"new.exe", {false, false, "#ABCDEF"}}}));
  EXPECT_EQ(on([](db::Connection& c) { return rows::dirty_app_setting_ids(c); }).value(), Strings{"dirty.exe"});

  // A failure half-way leaves the table as it was.
  db.sql("CREATE TRIGGER boom BEFORE INSERT ON local_app_settings WHEN NEW.bundle_id = 'boom.exe' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  AppSettingsMap failing{{"a.exe", {true, true, std::nullopt}}, {"boom.exe", {true, true, std::nullopt}}};
  EXPECT_FALSE(on([&](db::Connection& c) { return rows::store_server_app_settings(c, failing); }));
  EXPECT_EQ(on([](db::Connection& c) { return rows::load_local_app_settings(c); }).value(), all);
  db.exec([](db::Connection& c) { return rows::store_server_app_settings(c, {}); });
  EXPECT_EQ(on([](db::Connection& c) { return rows::load_local_app_settings(c); }).value().size(), 1u);
}

TEST_F(Rows, ABusyDatabaseIsADatabaseError) {
  AccountDb busy_db(rt);
  auto holder = db::Connection::open({.path = busy_db.pool.options().open.path});
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->run_blocking([](db::Connection& c) { return c.execute("BEGIN IMMEDIATE; UPDATE local_user_preferences SET revision=9"); }));
  db::Pool quick(rt.blocking(), {.open = {.path = busy_db.pool.options().open.path, .busy_timeout = std::chrono::milliseconds(20)}});
  auto written = async::run_test(rt, [&]() {
    return on_db(quick, [](db::Connection& c) { return rows::upsert_local_user_preferences(c, {}, true); });
  });
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is_busy()) << written.error().to_string();
  EXPECT_EQ(cmd_error_db(written.error()).code, "db_error");
  (void)(*holder)->run_blocking([](db::Connection& c) { return c.execute("ROLLBACK"); });
}

TEST_F(Rows, MirrorAndMarkers) {
  db.sql("INSERT INTO app_blacklist_intervals VALUES ('b.exe', 5, NULL), ('B.exe', 9, 10), ('a.exe', 7, 8), ('a.exe', 3, 4)");
  auto listed = on([](db::Connection& c) { return rows::load_hidden_intervals(c); }).value();
  EXPECT_EQ(listed, (std::vector<BlacklistInterval>{{"B.exe", 9, 10}, {"a.exe", 3, 4}, {"a.exe", 7, 8}, {"b.exe", 5, std::nullopt}}));
  // Rows without the marker are no mirror; an empty list is still written.
  EXPECT_EQ(db.mirror().value(), std::nullopt);
  EXPECT_TRUE(db.replace_mirror({}).value());
  EXPECT_EQ(db.row<std::string>("SELECT value FROM meta WHERE key='app_blacklist_intervals_initialized_v1'"), "1");
  EXPECT_FALSE(db.replace_mirror({}).value());
  // Two intervals under one key break the table: nothing of the write stays.
  EXPECT_TRUE(db.replace_mirror({{"a", 1, 2}}).value());
  EXPECT_FALSE(db.replace_mirror({{"x", 1, 2}, {"x", 1, 3}}));
  EXPECT_EQ(db.row<std::string>("SELECT bundle_id FROM app_blacklist_intervals"), "a");

  for (int i = 0; i < 2; ++i) {
    db.exec([](db::Connection& c) { return rows::mark_focus_app_backfill_done(c); });
    db.exec([](db::Connection& c) { return rows::mark_room_interactions_reconciled(c); });
  }
  EXPECT_EQ(db.row<std::int64_t>("SELECT COUNT(*) * 10 + done FROM local_focus_app_backfill"), 11);
  EXPECT_TRUE(on([](db::Connection& c) { return rows::room_interactions_reconciled(c); }).value());
}

TEST_F(Rows, PinnedRoomsRow) {
  EXPECT_EQ(on([](db::Connection& c) { return rows::load_local_pinned_rooms(c); }).value(), std::nullopt);
  db.exec([](db::Connection& c) { return rows::save_local_pinned_rooms(c, {"a"}); });
  db.exec([](db::Connection& c) { return rows::save_local_pinned_rooms(c, {"a", "b"}); });
  auto row = on([](db::Connection& c) { return rows::load_local_pinned_rooms(c); }).value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->room_ids, (Strings{"a", "b"}));
  EXPECT_TRUE(row->local_dirty);
  EXPECT_EQ(row->revision, 2);
  // The service's list never lands on a dirty row; a push clears only at its revision.
  db.exec([](db::Connection& c) { return rows::store_server_pinned_rooms(c, {"s"}); });
  db.exec([](db::Connection& c) { return rows::mark_pinned_rooms_pushed(c, {"p"}, 1); });
  EXPECT_EQ((db.row<std::string, std::int64_t, std::int64_t>("SELECT room_ids_json, local_dirty, revision FROM local_pinned_rooms")),
            (std::tuple<std::string, std::int64_t, std::int64_t>{R"(["a","b"])", 1, 2}));
  db.exec([](db::Connection& c) { return rows::mark_pinned_rooms_pushed(c, {"p"}, 2); });
  db.exec([](db::Connection& c) { return rows::store_server_pinned_rooms(c, {"s"}); });
  EXPECT_EQ((db.row<std::string, std::int64_t, std::int64_t>("SELECT room_ids_json, local_dirty, revision FROM local_pinned_rooms")),
            (std::tuple<std::string, std::int64_t, std::int64_t>{R"(["s"])", 0, 3}));

  db.sql("UPDATE local_pinned_rooms SET room_ids_json='[\"x\"] \t\n'");
  EXPECT_EQ(on([](db::Connection& c) { return rows::load_local_pinned_rooms(c); }).value()->room_ids, Strings{"x"});
  for (std::string_view bad : {"[\"x\"] y", "[1]", "{}"}) {
    db.exec([bad](db::Connection& c) { return c.exec("UPDATE local_pinned_rooms SET room_ids_json=?1", std::string(bad)); });
    auto loaded = on([](db::Connection& c) { return rows::load_local_pinned_rooms(c); });
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(cmd_error_db(loaded.error()).message.starts_with(
        "encountered unexpected or invalid data: corrupt local pinned rooms: "));
  }
}

TEST_F(Rows, GroupsRow) {
  const AppIdentityGroups given = {{"0190f6c2-7f6e-7a1b-9c3d-4e5f60718299", " G ", "b", {"a", "b"}},
                                   {"0190f6c2-7f6e-7a1b-9c3d-4e5f6071829a", "", "x", {"x"}}};
  auto saved = on([&](db::Connection& c) { return rows::save_local_app_groups(c, given); }).value();
  EXPECT_EQ(saved, (AppIdentityGroups{{"0190f6c2-7f6e-7a1b-9c3d-4e5f60718299", "G", "b", {"a", "b"}}}));
  on([&](db::Connection& c) { return rows::save_local_app_groups(c, given); });
  auto row = on([](db::Connection& c) { return rows::load_local_app_groups_row(c); }).value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->groups, saved);
  EXPECT_TRUE(row->local_dirty);
  EXPECT_EQ(row->revision, 2);
  // What is stored is read as it stands, rules or not.
  db.sql(R"(UPDATE local_app_identity_groups SET groups_json='[["not-a-uuid","","z",[]]]')");
  EXPECT_EQ(on([](db::Connection& c) { return rows::load_local_app_groups(c); }).value(),
            (AppIdentityGroups{{"not-a-uuid", "", "z", {}}}));
  db.sql(R"(UPDATE local_app_identity_groups SET groups_json='[{"group_id":"g","name":"n","primary_bundle_id":"p"}]')");
  auto corrupt = on([](db::Connection& c) { return rows::load_local_app_groups(c); });
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(cmd_error_db(corrupt.error()).message.starts_with(
      "encountered unexpected or invalid data: corrupt local app identity groups: "));
}

}  // namespace
}  // namespace sorvane::user
