#include "feature/user/local_store/reconcile.hpp"

#include <gtest/gtest.h>

#include "feature/user/testing.hpp"

namespace sorvane::user {
namespace {

using Strings = std::vector<std::string>;

class Reconcile : public testing::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    model(R"({"seed":{"preferences":{"focusAppLimit":6}}})");
  }
  std::expected<bool, std::string> reconcile() {
    return run([&] { return reconcile_account_preferences(session(), std::string(testing::kToken)); });
  }
  UserPreferences cached() { return run([&] { return cache->cached_user_preferences(); }); }
  void local(bool room, bool dirty) {
    UserPreferences p;
    p.receive_room_interactions = room;
    account.exec([&](db::Connection& c) { return rows::upsert_local_user_preferences(c, p, dirty); });
    run([&] { return cache->cache_user_preferences(p, lease->commit_gate); });
  }
  std::optional<std::int64_t> marker() { return account.row<std::int64_t>("SELECT room_interactions_reconciled FROM local_account_preference_state"); }
  std::vector<std::string> methods() {
    auto text = service().control_get("requests?kind=rpc");
    std::vector<std::string> out;
    for (const json::Value& r : json::parse(*text)->find("requests")->as_array()) {
      out.push_back(std::string(r.find("method")->as_string().substr(23)));
    }
    return out;
  }
};

TEST_F(Reconcile, ALocalOffNeverSentGoesFirstOnce) {
  local(false, true);
  auto done = reconcile();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(methods(), (Strings{"UpdateAccountPreferences", "GetAccountPreferences"}));
  EXPECT_EQ(calls("UpdateAccountPreferences")[0].find("body_base64")->as_string(), "CgA=");
  EXPECT_EQ(marker(), 1);
  EXPECT_FALSE(cached().receive_room_interactions);
  EXPECT_EQ(cached().focus_app_limit, 6u);
  EXPECT_EQ(account.row<std::int64_t>("SELECT local_dirty FROM local_user_preferences"), 1) << "the flag stays";
  ASSERT_TRUE(reconcile());
  EXPECT_EQ(calls("UpdateAccountPreferences").size(), 1u);
}

TEST_F(Reconcile, OffWithoutAChangeOrOnIsOnlyMarked) {
  for (bool room : {false, true}) {
    account.sql("DELETE FROM local_account_preference_state");
    local(room, false);
    ASSERT_TRUE(reconcile());
    EXPECT_EQ(marker(), 1);
  }
  EXPECT_TRUE(calls("UpdateAccountPreferences").empty());
}

TEST_F(Reconcile, AFailedOffIsSentAgainNextTime) {
  local(false, true);
  script("sorvane.v1.UserService/UpdateAccountPreferences", R"({"error":{"code":"internal","message":"x"}})");
  EXPECT_EQ(reconcile().error(), "RPC 失败 code=Internal reason=None");
  EXPECT_EQ(marker(), std::nullopt);
  EXPECT_TRUE(calls("GetAccountPreferences").empty());
}

TEST_F(Reconcile, ALocalChangeThisSessionIsWrittenWithTheMarker) {
  UserPreferences p = cached();
  p.receive_room_interactions = false;
  run([&] { return cache->cache_local_room_interactions(p, lease->commit_gate); });
  model(R"({"edit":{"preferences":{"receiveRoomInteractions":false}}})");
  auto done = reconcile();
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done) << "a pending local change counts";
  EXPECT_FALSE(cache->room_interactions_changed());
  EXPECT_EQ(account.row<std::int64_t>("SELECT receive_room_interactions FROM local_user_preferences"), 0);
  EXPECT_EQ(marker(), 1);
  EXPECT_TRUE(calls("UpdateAccountPreferences").empty());
}

TEST_F(Reconcile, AccountValuesAndTheirFailures) {
  struct Case {
    std::int32_t limit;
    std::uint32_t out;
  } cases[] = {{-3, 4}, {4, 4}, {5, 5}, {8, 8}, {9, 8}};
  for (const Case& c : cases) {
    model(R"({"edit":{"preferences":{"focusAppLimit":)" + std::to_string(c.limit) + "}}}");
    ASSERT_TRUE(reconcile());
    EXPECT_EQ(cached().focus_app_limit, c.out) << c.limit;
  }
  EXPECT_FALSE(*reconcile()) << "the same values change nothing";
  model(R"({"edit":{"preferences":{"focusAppLimit":0}}})");
  EXPECT_EQ(reconcile().error(), "empty account preferences response");
  EXPECT_EQ(cached().focus_app_limit, 8u);
  sign_out();
  model(R"({"edit":{"preferences":{"focusAppLimit":5}}})");
  EXPECT_EQ(reconcile().error(), "session changed");
}

TEST_F(Reconcile, AnEmptyWhitelistIsFilledOnceFromTheStoredOne) {
  model(R"({"edit":{"preferences":{"focusAppLimit":4},"storedWhitelist":["Code.exe","","code.exe","Slack.exe","Zoom.exe","Mail.exe","Notes.exe"]}})");
  auto done = reconcile();
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(calls("GetAccountPreferences")[0].find("body_base64")->as_string(), "CAE=");  // 08 01
  EXPECT_EQ(cached().focus_app_whitelist, (Strings{"code.exe", "slack.exe", "zoom.exe", "mail.exe"}));
  EXPECT_EQ(account.row<std::int64_t>("SELECT done FROM local_focus_app_backfill"), 1);
  ASSERT_TRUE(reconcile());
  EXPECT_EQ(calls("GetAccountPreferences")[1].find("body_base64")->as_string(), "");

  // Asked for but not in the reply: no marker, asked again.
  account.sql("DELETE FROM local_focus_app_backfill");
  account.sql("UPDATE local_user_preferences SET focus_app_whitelist_json='[]'");
  run([&] { return cache->cache_user_preferences(default_user_preferences(), lease->commit_gate); });
  model(R"({"edit":{"storedWhitelist":null}})");
  ASSERT_TRUE(reconcile());
  EXPECT_EQ(account.row<std::int64_t>("SELECT COUNT(*) FROM local_focus_app_backfill"), 0);
}

}  // namespace
}  // namespace sorvane::user
