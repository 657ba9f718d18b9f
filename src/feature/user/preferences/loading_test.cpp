#include "feature/user/preferences/loading.hpp"

#include <gtest/gtest.h>

#include "feature/user/testing.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::user {
namespace {

class SignIn : public testing::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    model(R"({"seed":{"preferences":{"timeZone":"Asia/Tokyo"}}})");
  }
  std::expected<void, std::string> load() { return run([&] { return load_local_preferences_at_sign_in(session()); }); }
  std::expected<void, std::string> refresh(std::optional<std::string> token = std::string(testing::kToken)) {
    return run([&] { return refresh_preferences_at_sign_in(session(), token); });
  }
};

TEST_F(SignIn, LocalValuesFirstThenTheService) {
  account.sql("UPDATE local_user_preferences SET time_zone='Europe/Berlin'");
  account.sql("INSERT INTO local_app_settings VALUES ('Local.exe', 0, 0, NULL, 0, 1)");
  ASSERT_TRUE(load());
  EXPECT_EQ(run([&] { return cache->cached_user_preferences(); }).time_zone, "Europe/Berlin");
  EXPECT_FALSE(run([&] { return cache->get_cached_app_setting("local.exe"); }).allow_screenshot);
  EXPECT_TRUE(run([&] { return cache->app_settings_cache_loaded(); }));

  ASSERT_TRUE(refresh());
  EXPECT_EQ(run([&] { return cache->cached_user_preferences(); }).time_zone, "Asia/Tokyo");
  EXPECT_EQ(account.row<std::string>("SELECT time_zone FROM local_user_preferences"), "Asia/Tokyo");
  EXPECT_EQ(account.row<std::int64_t>("SELECT COUNT(*) FROM local_app_settings"), 0) << "the clean row went";
  EXPECT_EQ(account.row<std::string>("SELECT value FROM meta WHERE key='app_blacklist_intervals_initialized_v1'"), "1");
}

TEST_F(SignIn, HiddenIntervalsFailClosedWithoutAMirror) {
  ASSERT_TRUE(load());
  EXPECT_EQ(refresh(std::nullopt).error(), "offline visibility metadata unavailable");
  model(R"({"offline":true})");
  EXPECT_TRUE(refresh().error().starts_with("首次加载隐藏区间失败，已阻止历史视图 fail-open: 传输错: 网络/IO："));

  // With a mirror the session goes on, and says why.
  ASSERT_TRUE(account.replace_mirror({{"a.exe", 1, std::nullopt}}));
  logging::LogCapture log;
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(log.contains("app settings 刷新失败，沿用本地隐藏区间镜像"));
  EXPECT_TRUE(log.contains("prefs_cache.refresh_from_server 失败，使用默认偏好"));
  EXPECT_EQ(run([&] { return cache->cached_hidden_intervals(); }).size(), 1u);
  ASSERT_TRUE(refresh(std::nullopt));
}

TEST_F(SignIn, APullOvertakenByALocalWriteIsTriedAgain) {
  ASSERT_TRUE(load());
  model(R"({"hold":"ListAppSettings"})");
  auto task = async::spawn(rt_.executor(), "sign-in", [&] { return refresh_preferences_at_sign_in(session(), "t"); });
  ASSERT_EQ(calls("ListAppSettings", 1).size(), 1u);
  // A command changes a setting meanwhile: the first answer is older than it.
  run([&] { return cache->store_cached_app_setting("x.exe", {false, false, std::nullopt}, lease->commit_gate, true, false, false); });
  model(R"({"release":"ListAppSettings"})");
  auto done = run([&] { return task.join(); });
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done) << done->error();
  EXPECT_EQ(calls("ListAppSettings").size(), 2u);
}

TEST_F(SignIn, ASignOutDiscardsTheAnswer) {
  ASSERT_TRUE(load());
  model(R"({"hold":"ListAppSettings"})");
  auto task = async::spawn(rt_.executor(), "sign-in", [&] { return refresh_preferences_at_sign_in(session(), "t"); });
  ASSERT_EQ(calls("ListAppSettings", 1).size(), 1u);
  sign_out();
  model(R"({"release":"ListAppSettings"})");
  auto done = run([&] { return task.join(); });
  EXPECT_EQ(done->error(), "认证 session 已切换，隐藏区间响应已丢弃");
}

TEST_F(SignIn, ADirtyRowKeepsItsValuesThroughThePulls) {
  account.sql("UPDATE local_user_preferences SET time_zone='Europe/Berlin', local_dirty=1");
  ASSERT_TRUE(load());
  ASSERT_TRUE(refresh());
  EXPECT_EQ(run([&] { return cache->cached_user_preferences(); }).time_zone, "Europe/Berlin");
  EXPECT_EQ(account.row<std::string>("SELECT time_zone FROM local_user_preferences"), "Europe/Berlin");
  EXPECT_FALSE(run([&] { return refresh_round(session(), "t"); }));
  EXPECT_EQ(run([&] { return cache->cached_user_preferences(); }).time_zone, "Europe/Berlin");
}

TEST_F(SignIn, APreferencesPullOlderThanAStoredRecordIsDropped) {
  ASSERT_TRUE(load());
  model(R"({"hold":"GetPreferences"})");
  auto task = async::spawn(rt_.executor(), "pull", [&] { return refresh_from_server(session(), std::string("t")); });
  ASSERT_EQ(calls("GetPreferences", 1).size(), 1u);
  UserPreferences newer;
  newer.time_zone = "Pacific/Auckland";
  run([&] { return cache->cache_user_preferences(newer, lease->commit_gate); });
  model(R"({"release":"GetPreferences"})");
  auto pulled = run([&] { return task.join(); });
  ASSERT_TRUE(pulled && *pulled);
  EXPECT_TRUE((*pulled)->overtaken);
  EXPECT_EQ(run([&] { return cache->cached_user_preferences(); }).time_zone, "Pacific/Auckland");
}

TEST_F(SignIn, CorruptStoredGroupsGiveTheDefaultsAndStayAsTheyAre) {
  account.sql("INSERT INTO local_app_identity_groups VALUES (1, '{', 0, 1)");
  logging::LogCapture log;
  EXPECT_TRUE(load());
  EXPECT_TRUE(log.contains(R"("message":"local row cannot be decoded; defaults for this sign-in","table":"local_app_identity_groups")"));
  EXPECT_EQ(account.row<std::string>("SELECT groups_json FROM local_app_identity_groups"), "{");
  sign_out();
  account.sql("DELETE FROM local_app_identity_groups");
  EXPECT_EQ(load().error(), "认证 session 已切换，本地偏好未装配");
}

}  // namespace
}  // namespace sorvane::user
