#include "feature/user/preferences/sync.hpp"

#include <gtest/gtest.h>

#include "feature/user/app_groups/storage.hpp"
#include "feature/user/commands/commands.hpp"
#include "feature/user/local_store/reconcile.hpp"
#include "feature/user/pinned_rooms/storage.hpp"
#include "feature/user/preferences/loading.hpp"
#include "feature/user/testing.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::user {
namespace {

using Strings = std::vector<std::string>;
using Row3 = std::tuple<std::string, std::int64_t, std::int64_t>;

const std::string kR1 = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string kR2 = "7f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

class Sync : public testing::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    model(R"({"seed":{"preferences":{"focusAppLimit":6},"pinnedRooms":[],"groups":[]},"now_ms":1700000000000})");
  }
  std::expected<bool, std::string> sync() {
    return run([&] { return sync_local_first_preferences(session(), std::string(testing::kToken)); });
  }
  Row3 rooms_row() { return *account.row<std::string, std::int64_t, std::int64_t>("SELECT room_ids_json, local_dirty, revision FROM local_pinned_rooms"); }
  std::int64_t prefs_dirty() { return *account.row<std::int64_t>("SELECT local_dirty FROM local_user_preferences"); }
  std::vector<std::string> methods() {
    auto text = service().control_get("requests?kind=rpc");
    std::vector<std::string> out;
    for (const json::Value& r : json::parse(*text)->find("requests")->as_array()) {
      out.push_back(std::string(r.find("method")->as_string().substr(std::string_view("sorvane.v1.UserService/").size())));
    }
    return out;
  }
};

TEST_F(Sync, NothingDirtyOnlyPulls) {
  model(R"({"edit":{"preferences":{"timeZone":"Asia/Tokyo"},"pinnedRooms":[")" + kR1 + R"("]}})");
  auto done = sync();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(methods(), (Strings{"GetPreferences", "ListAppSettings"}));
  EXPECT_EQ(run([&] { return cache->cached_user_preferences(); }).time_zone, "Asia/Tokyo");
  EXPECT_EQ(rooms_row(), (Row3{"[\"" + kR1 + "\"]", 0, 1}));
  EXPECT_EQ(account.row<std::string>("SELECT value FROM meta WHERE key='app_blacklist_intervals_initialized_v1'"), "1");
  // The same answer again writes nothing.
  ASSERT_TRUE(sync());
  EXPECT_EQ(std::get<2>(rooms_row()), 1);
}

TEST_F(Sync, DirtyRowsArePushedThenWrittenCleanFromTheAnswer) {
  UserPreferences local;
  local.focus_app_whitelist = {"beta.exe"};
  local.notify_daily_summary = false;
  account.exec([&](db::Connection& c) { return rows::upsert_local_user_preferences(c, local, true); });
  account.exec([&](db::Connection& c) { return rows::save_local_pinned_rooms(c, {kR1}); });
  account.exec([](db::Connection& c) { return rows::upsert_local_app_setting(c, "b.exe", {false, true, std::nullopt}, true); });
  account.exec([](db::Connection& c) { return rows::upsert_local_app_setting(c, "a.exe", {true, false, "#112233"}, true); });
  auto done = sync();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  EXPECT_EQ(methods(), (Strings{"UpdatePreferences", "UpdatePreferences", "GetPreferences", "UpsertAppSetting",
                                "SetAppBlacklisted", "UpsertAppSetting", "SetAppBlacklisted", "ListAppSettings"}));
  const json::Array pushes = calls("UpdatePreferences");
  EXPECT_EQ(json::to_text(*pushes[0].find("request")),
            R"({"focusAppWhitelist":{"bundleIds":["beta.exe"],"replace":true},"notifyDailySummary":false,)"
            R"("notifyFocusAppSwitch":false,"notifyPomodoroComplete":true})");
  EXPECT_EQ(json::to_text(*pushes[1].find("request")), R"({"pinnedRooms":{"roomIds":[")" + kR1 + R"("]}})");
  EXPECT_EQ(json::to_text(*calls("UpsertAppSetting")[0].find("request")), R"({"allowScreenshot":true,"bundleId":"a.exe","themeColor":"#112233"})");
  EXPECT_EQ(json::to_text(*calls("UpsertAppSetting")[1].find("request")), R"({"allowScreenshot":false,"bundleId":"b.exe","themeColor":""})");
  EXPECT_EQ(prefs_dirty(), 0);
  EXPECT_EQ(std::get<1>(rooms_row()), 0);
  EXPECT_EQ(account.row<std::int64_t>("SELECT SUM(local_dirty) FROM local_app_settings"), 0);
  EXPECT_EQ(account.row<std::int64_t>("SELECT COUNT(*) FROM app_blacklist_intervals WHERE bundle_id='b.exe'"), 1);
  const json::Value state = model_state();
  EXPECT_FALSE(state.find("preferences")->find("notifyDailySummary")->as_bool());
  EXPECT_EQ(json::to_text(*state.find("pinnedRooms")), "[\"" + kR1 + "\"]");
}

TEST_F(Sync, ARefusedRecordStaysDirtyAndTheRestGoesOn) {
  logging::LogCapture log;
  UserPreferences local;
  local.focus_app_whitelist = {"a", "b", "c", "d", "e", "f", "g", "h"};
  local.focus_app_limit = 8;
  account.exec([&](db::Connection& c) { return rows::upsert_local_user_preferences(c, local, true); });
  run([&] { return cache->cache_user_preferences(local, lease->commit_gate); });
  account.exec([&](db::Connection& c) { return rows::save_local_pinned_rooms(c, {kR1}); });
  account.exec([](db::Connection& c) { return rows::upsert_local_app_setting(c, "a.exe", {true, true, std::nullopt}, true); });
  account.exec([](db::Connection& c) { return rows::upsert_local_app_setting(c, "b.exe", {true, true, std::nullopt}, true); });
  script("sorvane.v1.UserService/SetAppBlacklisted",
         R"([{"error":{"code":"permission_denied","message":"no"}},)"
         R"({"message":{"appSetting":{"bundleId":"b.exe","isBlacklisted":true},"blacklistIntervals":[{"bundleId":"x.exe","hiddenFrom":"2023-11-14T22:13:20Z"}]}}])");
  model(R"({"edit":{"preferences":{"timeZone":"Asia/Tokyo"}}})");

  auto done = sync();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), R"(RPC 失败 code=InvalidArgument reason=Some("too_many_focus_apps"))");
  // The account's limit came in; the row stays dirty with its values.
  EXPECT_EQ(methods(), (Strings{"UpdatePreferences", "GetAccountPreferences", "UpdatePreferences", "GetPreferences",
                                "UpsertAppSetting", "SetAppBlacklisted", "UpsertAppSetting", "SetAppBlacklisted",
                                "ListAppSettings"}));
  const UserPreferences cached = run([&] { return cache->cached_user_preferences(); });
  EXPECT_EQ(cached.focus_app_limit, 6u);
  EXPECT_EQ(cached.time_zone, "Asia/Shanghai") << "a kept record wins over the pull";
  EXPECT_EQ(prefs_dirty(), 1);
  EXPECT_EQ(std::get<1>(rooms_row()), 0) << "the next record went on";
  EXPECT_EQ(account.row<std::int64_t>("SELECT SUM(local_dirty) FROM local_app_settings"), 2);
  EXPECT_EQ(account.row<std::int64_t>("SELECT COUNT(*) FROM app_blacklist_intervals"), 0);
  EXPECT_TRUE(log.contains("preferences sync: record kept dirty"));
  EXPECT_TRUE(log.contains("invalid blacklist interval scope"));
  // The pull kept the dirty settings as they are locally.
  EXPECT_TRUE(run([&] { return cache->get_cached_app_setting("b.exe"); }).is_blacklisted);
}

TEST_F(Sync, AnUnreachableServiceEndsTheRunAndKeepsEverything) {
  account.exec([&](db::Connection& c) { return rows::save_local_pinned_rooms(c, {kR1}); });
  model(R"({"offline":true})");
  auto done = sync();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("网络/IO：")) << done.error();
  EXPECT_EQ(methods(), Strings{"UpdatePreferences"});
  EXPECT_EQ(rooms_row(), (Row3{"[\"" + kR1 + "\"]", 1, 1}));
}

TEST_F(Sync, ALocalEditDuringAPushStaysDirty) {
  account.exec([&](db::Connection& c) { return rows::save_local_pinned_rooms(c, {kR1}); });
  model(R"({"hold":"UpdatePreferences"})");
  auto run_task = async::spawn(rt_.executor(), "sync", [&] { return sync_local_first_preferences(session(), "t"); });
  ASSERT_EQ(calls("UpdatePreferences", 1).size(), 1u);
  account.exec([&](db::Connection& c) { return rows::save_local_pinned_rooms(c, {kR2}); });
  model(R"({"release":"UpdatePreferences"})");
  ASSERT_TRUE(run([&] { return run_task.join(); }).value());
  EXPECT_EQ(rooms_row(), (Row3{"[\"" + kR2 + "\"]", 1, 2}));
  // The next run sends the newer list.
  ASSERT_TRUE(sync());
  EXPECT_EQ(rooms_row(), (Row3{"[\"" + kR2 + "\"]", 0, 2}));
}

// Commands that change the preferences and an application's setting while
// a sync or the reconcile waits on each of its calls: whatever order the
// writes take, the commands' values end in the cache, the rows and the
// service, and the account's limit in the cache.
TEST_F(Sync, CommandsDuringARunLoseNoUpdate) {
  using Runner = std::function<Awaitable<std::expected<bool, std::string>>(PreferencesSession)>;
  const Runner sync_run = [](PreferencesSession s) { return sync_local_first_preferences(std::move(s), "t"); };
  const Runner reconcile_run = [](PreferencesSession s) { return reconcile_account_preferences(std::move(s), "t"); };
  const std::pair<const char*, Runner> cases[] = {
      {"UpdatePreferences", sync_run}, {"UpsertAppSetting", sync_run},           {"GetPreferences", sync_run},
      {"ListAppSettings", sync_run},   {"GetAccountPreferences", reconcile_run},
  };
  std::uint32_t limit = 3;  // each case a new one, within 4 to 8
  for (const auto& [held, runner] : cases) {
    SCOPED_TRACE(held);
    model(R"({"edit":{"preferences":{"focusAppLimit":)" + std::to_string(++limit) + "}}}");
    model(R"({"offline":true})");
    UpdatePreferencesArgs offline;
    offline.focus_app_whitelist = Strings{"beta.exe"};
    offline.notify_daily_summary = true;
    ASSERT_TRUE(run([&] { return update_user_preferences(app, offline, *slot, nullptr); }));
    ASSERT_TRUE(run([&] { return app_settings_upsert(app, slot, {"beta.exe", std::nullopt, "#A1B2C3"}); }));
    model(R"({"offline":false})");

    const std::size_t before = calls(held).size();
    model(std::string(R"({"hold":")") + held + R"("})");
    auto sync_task = async::spawn(rt_.executor(), "run", [&] { return runner(session()); });
    ASSERT_EQ(calls(held, before + 1).size(), before + 1);
    UpdatePreferencesArgs edit;
    edit.notify_daily_summary = false;
    auto prefs_task = async::spawn(rt_.executor(), "edit", [&] { return update_user_preferences(app, edit, *slot, nullptr); });
    auto setting_task = async::spawn(rt_.executor(), "upsert", [&] {
      return app_settings_upsert(app, slot, {"beta.exe", std::nullopt, "#111111"});
    });
    model(std::string(R"({"release":")") + held + R"("})");
    EXPECT_TRUE(run([&] { return sync_task.join(); }).value());
    EXPECT_TRUE(run([&] { return prefs_task.join(); }).value());
    EXPECT_TRUE(run([&] { return setting_task.join(); }).value());
    auto again = sync();
    ASSERT_TRUE(again) << again.error();

    EXPECT_FALSE(run([&] { return cache->cached_user_preferences(); }).notify_daily_summary);
    EXPECT_EQ(run([&] { return cache->cached_user_preferences(); }).focus_app_limit, limit);
    EXPECT_EQ(run([&] { return cache->get_cached_app_setting("beta.exe"); }).theme_color, "#111111");
    EXPECT_EQ((account.row<std::int64_t, std::int64_t>("SELECT notify_daily_summary, local_dirty FROM local_user_preferences")),
              (std::tuple<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ((account.row<std::string, std::int64_t>(
                  "SELECT theme_color, local_dirty FROM local_app_settings WHERE bundle_id='beta.exe'")),
              (std::tuple<std::string, std::int64_t>{"#111111", 0}));
    const json::Value state = model_state();
    EXPECT_FALSE(state.find("preferences")->find("notifyDailySummary")->as_bool());
    EXPECT_EQ(state.find("appSettings")->find("beta.exe")->find("themeColor")->as_string(), "#111111");
    events.take();
  }
}

TEST_F(Sync, ARunCutOffAfterThePushSendsAgainNextTime) {
  account.exec([&](db::Connection& c) { return rows::save_local_pinned_rooms(c, {kR1}); });
  model(R"({"hold":"UpdatePreferences"})");
  auto run_task = async::spawn(rt_.executor(), "sync", [&] { return sync_local_first_preferences(session(), "t"); });
  ASSERT_EQ(calls("UpdatePreferences", 1).size(), 1u);
  run_task.abort();
  EXPECT_FALSE(run([&] { return run_task.join(); }));
  model(R"({"release":"UpdatePreferences"})");
  EXPECT_EQ(std::get<1>(rooms_row()), 1);
  ASSERT_TRUE(sync());
  EXPECT_EQ(calls("UpdatePreferences").size(), 2u);
  EXPECT_EQ(rooms_row(), (Row3{"[\"" + kR1 + "\"]", 0, 1}));
  EXPECT_EQ(json::to_text(*model_state().find("pinnedRooms")), "[\"" + kR1 + "\"]");
}

TEST_F(Sync, CorruptRowsNeitherPushedNorTrusted) {
  logging::LogCapture log;
  const std::string secret = "[\"not closed";
  account.exec([&](db::Connection& c) {
    return c.exec("INSERT INTO local_pinned_rooms (singleton,room_ids_json,local_dirty,revision) VALUES(1,?1,1,1)", secret);
  });
  account.exec([&](db::Connection& c) {
    return c.exec("INSERT INTO local_app_identity_groups (singleton,groups_json,local_dirty,revision) VALUES(1,'{',0,1)");
  });
  model(R"({"edit":{"pinnedRooms":[")" + kR1 + R"("]}})");
  ASSERT_TRUE(sync());
  ASSERT_TRUE(sync());
  EXPECT_EQ(rooms_row(), (Row3{secret, 1, 1})) << "dirty: neither pushed nor overwritten";
  EXPECT_EQ(account.row<std::string>("SELECT groups_json FROM local_app_identity_groups"), "[]") << "clean: replaced";
  EXPECT_EQ(calls("UpdatePreferences").size(), 0u);
  std::size_t warnings = 0;
  for (const std::string& line : log.lines()) warnings += line.find("corrupt row") != std::string::npos;
  EXPECT_EQ(warnings, 2u) << "one per content";
  EXPECT_FALSE(log.contains("not closed"));
}

}  // namespace
}  // namespace sorvane::user
