#include "feature/user/commands/commands.hpp"

#include <gtest/gtest.h>

#include "feature/user/app_groups/storage.hpp"
#include "feature/user/pinned_rooms/storage.hpp"
#include "feature/user/testing.hpp"
#include "kernel/async/task.hpp"

namespace sorvane::user {

void PrintTo(const UserPreferences& p, std::ostream* os) { *os << serialize_user_preferences(p); }
void PrintTo(const AppSettingEntry& e, std::ostream* os) { *os << json::encode(e); }

namespace {

using Strings = std::vector<std::string>;
using testing::kUser;

const std::string kR1 = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

class Commands : public testing::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    model(R"({"seed":{"preferences":{"focusAppWhitelist":["alpha.exe"],"focusAppLimit":6,"afkThresholdSeconds":45,)"
          R"("timeZone":"Europe/Berlin"}}})");
  }
  UserPreferences cached() { return run([&] { return cache->cached_user_preferences(); }); }
  std::tuple<std::string, std::int64_t, std::int64_t> prefs_row() {
    return *account.row<std::string, std::int64_t, std::int64_t>(
        "SELECT focus_app_whitelist_json, local_dirty, revision FROM local_user_preferences");
  }
  std::size_t user_service_calls() {
    auto text = service().control_get("requests?kind=rpc");
    return json::parse(*text)->find("requests")->as_array().size();
  }
  const json::Value& request_of(const json::Value& record) { return *record.find("request"); }
};

TEST_F(Commands, EveryCommandWithoutASessionIsNotReadyAndCallsNobody) {
  run([&] { return slot->clear(); });
  const CmdError not_ready = user_cmd_error_not_ready();
  EXPECT_EQ(not_ready.message, "user feature 未就绪（未登录或 UserState 未注入）");
  EXPECT_EQ(run([&] { return user_update_profile(slot, {"x"}); }).error(), not_ready);
  EXPECT_EQ(run([&] { return user_get_preferences(slot, true); }).error(), not_ready);
  EXPECT_EQ(run([&] { return user_update_preferences(app, {}, slot, nullptr); }).error(), not_ready);
  EXPECT_EQ(run([&] { return app_settings_upsert(app, slot, {"a"}); }).error(), not_ready);
  EXPECT_EQ(run([&] { return app_settings_list(slot); }).error(), not_ready);
  EXPECT_EQ(run([&] { return app_settings_set_blacklisted(app, slot, {"a", true}); }).error(), not_ready);
  EXPECT_EQ(run([&] { return user_app_groups_get(slot); }).error(), not_ready);
  EXPECT_EQ(run([&] { return user_app_groups_set(slot, {}); }).error(), not_ready);
  EXPECT_EQ(run([&] { return user_pinned_rooms_get(slot); }).error(), not_ready);
  EXPECT_EQ(run([&] { return user_pinned_rooms_set(slot, {kR1}); }).error(), not_ready);
  EXPECT_EQ(user_service_calls(), 0u);
  EXPECT_TRUE(events.take().empty());
}

TEST_F(Commands, ReadingPreferencesCachesTheServiceUnlessTheRowIsDirtyOrTheServiceAway) {
  model(R"({"edit":{"preferences":{"focusAppWhitelist":["Code.exe","code.exe"],"focusAppLimit":0,"timeZone":""}}})");
  auto got = run([&] { return get_user_preferences(*slot); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->focus_app_whitelist, Strings{"Code.exe"});
  EXPECT_EQ(got->focus_app_limit, 8u);
  EXPECT_EQ(got->time_zone, "Asia/Shanghai");
  EXPECT_EQ(cached(), *got);
  EXPECT_EQ(prefs_row(), (std::tuple<std::string, std::int64_t, std::int64_t>{"[]", 0, 1})) << "reading writes no row";

  // A dirty row wins: the cached record answers and the service is not asked.
  account.sql("UPDATE local_user_preferences SET local_dirty=1");
  model(R"({"edit":{"preferences":{"timeZone":"Asia/Tokyo"}}})");
  EXPECT_EQ(run([&] { return get_user_preferences(*slot); })->time_zone, "Asia/Shanghai");
  EXPECT_EQ(calls("GetPreferences").size(), 1u);
  account.sql("UPDATE local_user_preferences SET local_dirty=0");
  model(R"({"offline":true})");
  EXPECT_EQ(run([&] { return get_user_preferences(*slot); })->time_zone, "Asia/Shanghai");

  // Failures of a service that answered.
  model(R"({"offline":false})");
  script("sorvane.v1.UserService/GetPreferences",
         R"([{"message":{}},{"error":{"code":"not_found","message":"gone"}}])");
  EXPECT_EQ(run([&] { return get_user_preferences(*slot); }).error(), cmd_ctx::cmd_error_internal("服务端返空 preferences"));
  EXPECT_EQ(run([&] { return get_user_preferences(*slot); }).error(), (CmdError{"unknown", "gone", std::nullopt}));
  EXPECT_EQ(cached().time_zone, "Asia/Shanghai");
}

TEST_F(Commands, ASessionThatEndsDuringARequestStoresNothing) {
  model(R"({"hold":"GetPreferences"})");
  auto task = async::spawn(rt_.executor(), "read", [&] { return get_user_preferences(*slot); });
  ASSERT_EQ(calls("GetPreferences", 1).size(), 1u);
  sign_out();
  model(R"({"release":"GetPreferences"})");
  auto done = run([&] { return task.join(); });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error(), session_switched_error());
  EXPECT_EQ(cached(), default_user_preferences());
}

TEST_F(Commands, UpdatingPreferencesOnlineStoresTheServicesAnswer) {
  auto icons = std::make_shared<IconStateSlot>();
  auto state = std::make_shared<IconRegistrationState>(std::string(kUser), lease->commit_gate);
  run([&] { return icons->state.publish(state); });
  ASSERT_TRUE(run([&] { return get_user_preferences(*slot); }));  // alpha.exe was there before
  UpdatePreferencesArgs args;
  args.focus_app_whitelist = Strings{"alpha.exe", "New.exe", "new.exe", "bad/one", "Other.EXE"};
  args.notify_daily_summary = false;
  auto got = run([&] { return update_user_preferences(app, args, *slot, icons); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->focus_app_whitelist, (Strings{"alpha.exe", "New.exe", "bad/one", "Other.EXE"}));
  EXPECT_EQ(cached(), *got);
  EXPECT_EQ(prefs_row(), (std::tuple<std::string, std::int64_t, std::int64_t>{
                             R"(["alpha.exe","new.exe","bad/one","other.exe"])", 0, 2}));
  EXPECT_EQ(events.take(), Strings{"prefs:changed null"});
  EXPECT_EQ(state->queued(), (Strings{"New.exe", "Other.EXE"}));
  const json::Array sent = calls("UpdatePreferences");
  EXPECT_EQ(json::to_text(request_of(sent[0])),
            R"({"focusAppWhitelist":{"bundleIds":["alpha.exe","New.exe","new.exe","bad/one","Other.EXE"],"replace":true},"notifyDailySummary":false})");

  // An empty patch sends an empty body and still stores and announces.
  ASSERT_TRUE(run([&] { return update_user_preferences(app, {}, *slot, nullptr); }));
  EXPECT_EQ(calls("UpdatePreferences")[1].find("body_base64")->as_string(), "");
  EXPECT_EQ(std::get<2>(prefs_row()), 3);
  events.take();

  // A refusal, or an answer that cannot be stored, changes nothing.
  script("sorvane.v1.UserService/UpdatePreferences",
         R"([{"error":{"code":"invalid_argument","message":"no"}},{"message":{}}])");
  const UserPreferences before = cached();
  EXPECT_EQ(run([&] { return update_user_preferences(app, {}, *slot, nullptr); }).error().code, "invalid_argument");
  EXPECT_EQ(run([&] { return update_user_preferences(app, {}, *slot, nullptr); }).error(),
            cmd_ctx::cmd_error_internal("服务端返空 preferences"));
  EXPECT_EQ(cached(), before);
  EXPECT_EQ(std::get<2>(prefs_row()), 3);
  EXPECT_TRUE(events.take().empty());
}

TEST_F(Commands, UpdatingPreferencesOfflineKeepsTheChangeDirty) {
  model(R"({"offline":true})");
  UpdatePreferencesArgs args;
  args.focus_app_whitelist = Strings{"Beta.exe", "beta.EXE", "alpha.exe"};
  args.notify_focus_app_switch = true;
  auto got = run([&] { return update_user_preferences(app, args, *slot, nullptr); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->focus_app_whitelist, (Strings{"Beta.exe", "alpha.exe"}));
  EXPECT_TRUE(got->notify_focus_app_switch);
  EXPECT_EQ(prefs_row(), (std::tuple<std::string, std::int64_t, std::int64_t>{R"(["beta.exe","alpha.exe"])", 1, 2}));
  EXPECT_EQ(cached(), *got);
  EXPECT_EQ(events.take(), Strings{"prefs:changed null"});

  // Once dirty, a change stays local even with the service back; the cached
  // spelling survives a change that leaves the whitelist alone.
  model(R"({"offline":false})");
  UpdatePreferencesArgs flag;
  flag.notify_pomodoro_complete = false;
  got = run([&] { return update_user_preferences(app, flag, *slot, nullptr); });
  EXPECT_EQ(got->focus_app_whitelist, (Strings{"Beta.exe", "alpha.exe"}));
  EXPECT_FALSE(got->notify_pomodoro_complete);
  EXPECT_EQ(calls("UpdatePreferences").size(), 1u) << "only the attempt while offline";
  EXPECT_EQ(std::get<1>(prefs_row()), 1);
}

TEST_F(Commands, RoomInteractionsGoToTheAccountFirst) {
  UpdatePreferencesArgs args;
  args.receive_room_interactions = false;
  auto got = run([&] { return update_user_preferences(app, args, *slot, nullptr); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_FALSE(got->receive_room_interactions);
  EXPECT_EQ(calls("UpdateAccountPreferences")[0].find("body_base64")->as_string(), "CgA=");  // 0A 00
  EXPECT_EQ(request_of(calls("UpdatePreferences")[0]).find("receiveRoomInteractions"), nullptr);
  EXPECT_TRUE(cache->room_interactions_changed());
  EXPECT_EQ(account.row<std::int64_t>("SELECT room_interactions_reconciled FROM local_account_preference_state"), 1);

  // Its failure fails the command before anything else happens.
  script("sorvane.v1.UserService/UpdateAccountPreferences", R"({"error":{"code":"permission_denied","message":"no"}})");
  args.receive_room_interactions = true;
  args.notify_daily_summary = false;
  EXPECT_EQ(run([&] { return update_user_preferences(app, args, *slot, nullptr); }).error().code, "permission_denied");
  EXPECT_EQ(calls("UpdatePreferences").size(), 1u);
  EXPECT_TRUE(cached().notify_daily_summary);
}

TEST(NewlyWhitelisted, ByteForByteAndPlausible) {
  struct Case {
    Strings previous;
    std::optional<Strings> requested;
    Strings now, out;
  } cases[] = {
      {{}, std::nullopt, {"a.exe"}, {}},
      {{}, Strings{}, {}, {}},
      {{"a.exe"}, Strings{"a.exe", "b.exe", "b.exe"}, {"a.exe", "b.exe", "b.exe"}, {"b.exe"}},
      {{"A.exe"}, Strings{"a.exe"}, {"a.exe"}, {"a.exe"}},  // another spelling counts as new
      {{}, Strings{"c.exe"}, {"C.exe"}, {}},               // the reply's spelling differs: not queued
      {{}, Strings{std::string(257, 'x'), " ", "a:b", "t\tab", "ok"}, {std::string(257, 'x'), " ", "a:b", "t\tab", "ok"}, {"ok"}},
  };
  for (const Case& c : cases) EXPECT_EQ(newly_whitelisted_bundle_ids(c.previous, c.requested, c.now), c.out);
}

TEST_F(Commands, UpsertingAnAppSetting) {
  auto got = run([&] { return app_settings_upsert(app, slot, {"Beta.exe", std::nullopt, " #a1b2c3 "}); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, (AppSettingEntry{"beta.exe", true, false, "#A1B2C3"}));
  EXPECT_EQ(run([&] { return cache->get_cached_app_setting("BETA.exe"); }), got->setting());
  EXPECT_EQ((account.row<std::string, std::int64_t>("SELECT theme_color, local_dirty FROM local_app_settings")),
            (std::tuple<std::string, std::int64_t>{"#A1B2C3", 0}));
  EXPECT_EQ(events.take(), Strings{"prefs:changed null"});

  // The reply says what was stored: a colour the service keeps as "blue" is none here.
  got = run([&] { return app_settings_upsert(app, slot, {"beta.exe", false, "blue"}); });
  EXPECT_EQ(*got, (AppSettingEntry{"beta.exe", false, false, std::nullopt}));

  // An answer without the setting is refused before any write.
  script("sorvane.v1.UserService/UpsertAppSetting", R"({"message":{}})");
  EXPECT_EQ(run([&] { return app_settings_upsert(app, slot, {"beta.exe", true}); }).error(),
            (CmdError{"internal", "服务端返空 app_setting", "missing_app_setting"}));
  EXPECT_FALSE(run([&] { return cache->get_cached_app_setting("beta.exe"); }).allow_screenshot);

  // Offline: kept dirty, the page's colour tidied.
  model(R"({"offline":true})");
  got = run([&] { return app_settings_upsert(app, slot, {"Gamma.EXE", std::nullopt, " #0a0b0c "}); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, (AppSettingEntry{"gamma.exe", true, false, "#0A0B0C"}));
  EXPECT_EQ(account.row<std::int64_t>("SELECT local_dirty FROM local_app_settings WHERE bundle_id='gamma.exe'"), 1);
}

TEST_F(Commands, ListingAppSettings) {
  account.sql("INSERT INTO local_app_settings VALUES ('dirty.exe', 0, 0, NULL, 1, 1)");
  model(R"({"edit":{"appSettings":{"b.exe":{"bundleId":"b.exe","allowScreenshot":true,"isBlacklisted":false,"themeColor":"red"},)"
        R"("a.exe":{"bundleId":"a.exe","allowScreenshot":false,"isBlacklisted":true,"themeColor":"#a1b2c3 "}}}})");
  auto list = run([&] { return app_settings_list(slot); });
  ASSERT_TRUE(list) << list.error().message;
  // The row with an unsent change stands as it is here.
  EXPECT_EQ(*list, (std::vector<AppSettingEntry>{{"a.exe", false, true, "#A1B2C3"},
                                                 {"b.exe", true, false, std::nullopt},
                                                 {"dirty.exe", false, false, std::nullopt}}));
  EXPECT_EQ(run([&] { return app_settings_list(slot); })->size(), 3u);
  EXPECT_EQ(calls("ListAppSettings").size(), 1u) << "a loaded map answers from memory";
}

class Hiding : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    app.states().manage(FocusOwnerSlot{});
    auto focus = app.states().try_get<FocusOwnerSlot>();
    run([&] { return focus->owner.publish(FocusOwner{std::string(kUser), account.pool}); });
    model(R"({"now_ms":1700000000000})");
  }
  std::vector<std::tuple<std::string, std::int64_t, std::optional<std::int64_t>>> mirror_rows() {
    auto r = account.on([](db::Connection& c) {
      return c.query_all<std::string, std::int64_t, std::optional<std::int64_t>>(
          "SELECT bundle_id, hidden_from_ms, hidden_until_ms FROM app_blacklist_intervals ORDER BY bundle_id");
    });
    return r.value();
  }
};

TEST_F(Hiding, TheServicesIntervalsReachCacheRowAndMirror) {
  auto got = run([&] { return app_settings_set_blacklisted(app, slot, {"Gamma.EXE", true}); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, (AppSettingEntry{"gamma.exe", true, true, std::nullopt}));
  EXPECT_EQ(request_of(calls("SetAppBlacklisted")[0]).find("bundleId")->as_string(), "gamma.exe");
  EXPECT_EQ(mirror_rows(), (std::vector<std::tuple<std::string, std::int64_t, std::optional<std::int64_t>>>{
                               {"gamma.exe", 1'700'000'000'000, std::nullopt}}));
  EXPECT_EQ(account.row<std::string>("SELECT value FROM meta WHERE key='app_blacklist_intervals_initialized_v1'"), "1");
  EXPECT_EQ(events.take(), (Strings{"prefs:changed null", R"(appsettings:changed "Gamma.EXE")"}));
  EXPECT_EQ(run([&] { return cache->cached_hidden_intervals(); }).size(), 1u);
}

TEST_F(Hiding, RepliesThatCannotBeKeptChangeNothingLocal) {
  const std::string interval = R"({"bundleId":"%s","hiddenFrom":"2023-11-14T22:13:20Z"})";
  auto reply = [&](std::string setting, std::string intervals) {
    return R"({"message":{)" + setting + R"("blacklistIntervals":[)" + intervals + "]}}";
  };
  script("sorvane.v1.UserService/SetAppBlacklisted",
         "[" + reply(R"("appSetting":{"bundleId":"a.exe","isBlacklisted":true},)",
                     R"({"bundleId":"other.exe","hiddenFrom":"2023-11-14T22:13:20Z"})") +
             "," + reply("", "") + "," + reply(R"("appSetting":{"bundleId":"b.exe"},)", "") + "," +
             reply(R"("appSetting":{"bundleId":"a.exe"},)",
                   R"({"bundleId":"a.exe","hiddenFrom":"2023-11-14T22:13:21Z","hiddenUntil":"2023-11-14T22:13:20Z"})") +
             "]");
  EXPECT_EQ(run([&] { return app_settings_set_blacklisted(app, slot, {"a.exe", true}); }).error(),
            (CmdError{"internal", "隐藏区间响应包含其他应用", "invalid_blacklist_interval_scope"}));
  EXPECT_EQ(run([&] { return app_settings_set_blacklisted(app, slot, {"a.exe", true}); }).error(),
            (CmdError{"internal", "隐藏应用响应与请求不匹配", "missing_app_setting"}));
  EXPECT_EQ(run([&] { return app_settings_set_blacklisted(app, slot, {"a.exe", true}); }).error(),
            (CmdError{"internal", "隐藏应用响应与请求不匹配", "bundle_id_mismatch"}));
  EXPECT_EQ(run([&] { return app_settings_set_blacklisted(app, slot, {"a.exe", true}); }).error(),
            cmd_ctx::cmd_error_internal("服务端返回无效隐藏区间: hidden_until 必须晚于 hidden_from"));
  EXPECT_FALSE(run([&] { return cache->app_settings_cache_loaded(); }));
  EXPECT_EQ(account.row<std::int64_t>("SELECT COUNT(*) FROM local_app_settings"), 0);
  EXPECT_TRUE(mirror_rows().empty());
  EXPECT_TRUE(events.take().empty());
  EXPECT_EQ(run([&] { return app_settings_set_blacklisted(app, slot, {"", true}); }).error(),
            cmd_ctx::cmd_error_invalid_argument("bundle_id 不可为空"));
}

TEST_F(Hiding, TwoIntervalsWithOneStartKeepTheMirrorWritable) {
  script("sorvane.v1.UserService/SetAppBlacklisted",
         R"({"message":{"appSetting":{"bundleId":"a.exe","isBlacklisted":true},"blacklistIntervals":[)"
         R"({"bundleId":"a.exe","hiddenFrom":"2023-11-14T22:13:20Z","hiddenUntil":"2023-11-14T22:13:30Z"},)"
         R"({"bundleId":"a.exe","hiddenFrom":"2023-11-14T22:13:20Z"}]}})");
  auto got = run([&] { return app_settings_set_blacklisted(app, slot, {"a.exe", true}); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(mirror_rows(), (std::vector<std::tuple<std::string, std::int64_t, std::optional<std::int64_t>>>{
                               {"a.exe", 1'700'000'000'000, std::nullopt}}));
}

TEST_F(Hiding, OfflineOnlyTheFlagAndNoMirrorWithoutItsOwner) {
  model(R"({"offline":true})");
  auto got = run([&] { return app_settings_set_blacklisted(app, slot, {"Gamma.EXE", true}); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, (AppSettingEntry{"gamma.exe", true, true, std::nullopt}));
  EXPECT_EQ(account.row<std::int64_t>("SELECT local_dirty FROM local_app_settings"), 1);
  EXPECT_TRUE(mirror_rows().empty());
  EXPECT_EQ(events.take(), (Strings{"prefs:changed null", R"(appsettings:changed "Gamma.EXE")"}));

  model(R"({"offline":false})");
  run([&] { return app.states().try_get<FocusOwnerSlot>()->owner.clear(); });
  EXPECT_EQ(run([&] { return app_settings_set_blacklisted(app, slot, {"other.exe", true}); }).error(),
            cmd_error_unauthenticated("认证 session 与 focus 数据属主不匹配"));
}

TEST_F(Commands, GroupsAndPinnedRoomsAreLocalWrites) {
  EXPECT_EQ(run([&] { return user_app_groups_get(slot); }).value(), AppIdentityGroups{});
  const AppIdentityGroups given = {{"{0190F6C2-7F6E-7A1B-9C3D-4E5F60718299}", " Editors ", "B.exe", {"a.exe", "b.exe"}},
                                   {"0190f6c2-7f6e-7a1b-9c3d-4e5f60718299", "Dup", "c", {"c"}}};
  auto set = run([&] { return user_app_groups_set(slot, given); });
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (AppIdentityGroups{{"0190f6c2-7f6e-7a1b-9c3d-4e5f60718299", "Editors", "b.exe", {"a.exe", "b.exe"}}}));
  EXPECT_EQ(run([&] { return user_app_groups_get(slot); }).value(), *set);
  EXPECT_EQ(cache->app_groups()->groups, *set);

  EXPECT_EQ(run([&] { return user_pinned_rooms_get(slot); }).value(), Strings{});
  EXPECT_EQ(run([&] { return user_pinned_rooms_set(slot, {"{" + kR1 + "}", "x"}); }).value(), Strings{kR1});
  EXPECT_EQ((account.row<std::string, std::int64_t, std::int64_t>("SELECT room_ids_json, local_dirty, revision FROM local_pinned_rooms")),
            (std::tuple<std::string, std::int64_t, std::int64_t>{"[\"" + kR1 + "\"]", 1, 1}));
  EXPECT_EQ(user_service_calls(), 0u);

  account.sql("UPDATE local_pinned_rooms SET room_ids_json='{'");
  EXPECT_EQ(run([&] { return user_pinned_rooms_get(slot); }).error().code, "db_error");
  sign_out();
  EXPECT_EQ(run([&] { return user_pinned_rooms_set(slot, {}); }).error(), session_switched_error());
  EXPECT_EQ(run([&] { return user_app_groups_get(slot); }).error(), session_switched_error());
}

TEST_F(Commands, ProfileUpdateAnswersTheServicesUser) {
  script("sorvane.v1.UserService/UpdateProfile",
         R"([{"message":{"user":{"id":"u","email":"e","displayName":" Ada ","emailVerified":true,"avatarVersion":3}}},{"message":{}}])");
  EXPECT_EQ(run([&] { return user_update_profile(slot, {" Ada "}); }).value(), (auth::AuthUserDto{"u", "e", " Ada ", true, 3}));
  EXPECT_EQ(request_of(calls("UpdateProfile")[0]).find("displayName")->as_string(), " Ada ");
  EXPECT_EQ(run([&] { return user_update_profile(slot, {""}); }).value(), auth::AuthUserDto{});
  EXPECT_EQ(calls("UpdateProfile")[1].find("body_base64")->as_string(), "");
}

}  // namespace
}  // namespace sorvane::user
