#include "app/assembly/user_preferences.hpp"

#include <gtest/gtest.h>

#include "feature/user/testing.hpp"

namespace sorvane::assembly {
namespace {

using AccountPreferences = user::testing::UserTest;

// What the focus pipeline asks is what the user feature's cache holds, and
// an ended session publishes nothing into it.
TEST_F(AccountPreferences, ThePipelineReadsTheUserFeaturesCache) {
  auto preferences = user_account_preferences(cache, account.pool);
  UserPreferences chosen;
  chosen.focus_app_whitelist = {"code.exe"};
  chosen.afk_threshold_seconds = 300;
  ASSERT_TRUE(run([&] { return preferences->publish_local(chosen, {}, {}, lease->commit_gate); }));
  EXPECT_TRUE(run([&] { return preferences->is_focus_app_whitelisted("code.exe"); }));
  EXPECT_FALSE(run([&] { return preferences->is_focus_app_whitelisted("other.exe"); }));
  EXPECT_EQ(run([&] { return cache->cached_user_preferences(); }).afk_threshold_seconds, 300u);
  EXPECT_EQ(run([&] { return preferences->cached_user_preferences(); }), chosen);

  sign_out();
  EXPECT_FALSE(run([&] { return preferences->publish_local({}, {}, {}, lease->commit_gate); }));
  EXPECT_TRUE(run([&] { return preferences->is_focus_app_whitelisted("code.exe"); }));
}

}  // namespace
}  // namespace sorvane::assembly
