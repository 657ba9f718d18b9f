#include <gtest/gtest.h>

#include "feature/settings_file/runtime.hpp"
#include "feature/user/commands/register.hpp"
#include "feature/user/testing.hpp"

namespace sorvane::user {
namespace {

class SettingsPorts : public testing::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    model(R"({"seed":{"preferences":{"notifyPomodoroComplete":false}}})");
    app.states().manage_shared<settings_file::SettingsRuntime>(runtime);
  }
  std::shared_ptr<settings_file::SettingsRuntime> runtime = std::make_shared<settings_file::SettingsRuntime>(
      settings_file::SettingsRuntime::Options{platform::KnownFolders::under("/nonexistent"), rt_.blocking(), nullptr, {}});
};

TEST_F(SettingsPorts, TheSettingsFileReadsAndWritesThroughTheUserFeature) {
  const std::string user(testing::kUser);
  const std::string other = "someone-else";
  auto ports = runtime->ports();
  EXPECT_EQ(run([&] { return ports.user_source->signed_in_user(); }), std::nullopt) << "stand-ins until plugged";
  run([&] { return publish_user_context(app, context()); });
  ports = runtime->ports();
  EXPECT_EQ(run([&] { return ports.user_source->signed_in_user(); }), std::string(testing::kUser));
  auto read = run([&] { return ports.account->notify_pomodoro_complete(user); });
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(*read);
  ASSERT_TRUE(run([&] { return ports.account->set_notify_pomodoro_complete(user, true); }));
  EXPECT_EQ(json::to_text(*calls("UpdatePreferences")[0].find("request")), R"({"notifyPomodoroComplete":true})");
  EXPECT_TRUE(run([&] { return cache->cached_user_preferences(); }).notify_pomodoro_complete);
  EXPECT_EQ(events.take(), std::vector<std::string>{"prefs:changed null"});
  EXPECT_EQ(run([&] { return ports.account->notify_pomodoro_complete(other); }).error(), user_cmd_error_not_ready());
  run([&] { return slot->clear(); });
  EXPECT_EQ(run([&] { return ports.user_source->signed_in_user(); }), std::nullopt);
}

TEST(SettingsFileApplied, PayloadForm) {
  EXPECT_EQ(settings_file::serialize_settings_file_applied({0, 0}), R"({"applied":0,"failed":0})");
  EXPECT_EQ(settings_file::serialize_settings_file_applied({3, 1}).size(), 24u);
  const std::string widest = settings_file::serialize_settings_file_applied({4294967295u, 4294967295u});
  EXPECT_EQ(widest, R"({"applied":4294967295,"failed":4294967295})");
  EXPECT_EQ(widest.size(), 42u);
}

}  // namespace
}  // namespace sorvane::user
