// Sign-in through the `sorvane` binary gives the account its screenshot
// folder, claimed with an ownership marker, in the account's own folder; the
// pages read the settings, list the indexed screenshots and clear them in two
// steps.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "sorvane_process.hpp"

namespace sorvane::e2e {
namespace {

const std::string kU = "0b6bd7e0-5555-4eee-8eee-00000000000f";

class TrackingScenario : public transport::testing::ServiceTest {};

TEST_F(TrackingScenario, SignInClaimsTheAccountsScreenshotFolder) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  script("sorvane.v1.AuthService/Login",
         R"({"message":{"accessToken":")" + token::testing::jwt_at(kU, now, now + 3600, "A1") +
             R"(","refreshToken":"R1","user":{"id":")" + kU +
             R"(","email":"ada@example.com","displayName":"Ada","emailVerified":true}}})");
  script("sorvane.v1.EncryptionService/GetMyDek",
         R"({"message":{"dekBytes":")" + text::encode_base64(std::string(32, '\x07')) + R"(","dekVersion":1}})");
  script("sorvane.v1.UserService/GetPreferences",
         R"({"message":{"preferences":{"afkThresholdSeconds":300,"timeZone":"Asia/Shanghai","focusAppLimit":4}}})");
  script("sorvane.v1.UserService/ListAppSettings", R"({"message":{}})");
  RunHome home;
  auto p = LiveSorvane::start(home, Launch{.env = {{"SORVANE_API_ENDPOINT", service().base_url()}, {"SORVANE_LOG", "info"}}});
  ASSERT_NE(p, nullptr);
  p->send(R"({"id":1,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"ada@example.com","password":"pw-right-7"}}})");
  // The screenshot folder is set up before the pixel-art step that says so.
  ASSERT_TRUE(p->wait_line([](const std::string& l) { return l.starts_with(R"({"event":"pixelart:runtime-ready")"); }))
      << ::testing::PrintToString(p->lines());
  const std::filesystem::path marker =
      home.local() / "com.sorvane.app" / "users" / kU / "screenshots" / ".sorvane-screenshots-owner.json";
  ASSERT_TRUE(std::filesystem::is_regular_file(marker));
  const std::string text = sorvane::fs::testing::read_file(marker);
  EXPECT_TRUE(text.starts_with(R"({"version":1,"user_id":")" + kU + R"(","device_id":")")) << text;
  EXPECT_EQ(text.size(), text.find(R"(","root_id":")") + 13 + 64 + 2) << text;

  const std::filesystem::path day = marker.parent_path() / "2024-03-01";
  std::filesystem::create_directories(day);
  // Two frames, each with its index row naming this device.
  sorvane::fs::testing::write_file(day / "1709323200000.jpg", "abc");
  sorvane::fs::testing::write_file(day / "1709323260000.jpg", "d");
  const std::string device = text.substr(text.find(R"("device_id":")") + 13, 36);
  {
    auto db = db::Connection::open({.path = (marker.parent_path().parent_path() / "data.db").string()});
    ASSERT_TRUE(db);
    for (const std::string_view at : {"1709323200000", "1709323260000"}) {
      auto put = (*db)->run_blocking([&](db::Connection& c) {
        return c.exec("INSERT INTO focus_screenshot_index (taken_at_ms, bundle_id, device_id) VALUES (?1, 'app.editor', ?2)",
                      std::stoll(std::string(at)), device);
      });
      ASSERT_TRUE(put) << put.error().to_string();
    }
  }
  EXPECT_EQ(p->call(8, "focus_list_screenshots", R"(,"args":{"fromMs":1709323200000,"toMs":1709323320000})"),
            R"({"id":8,"ok":[{"taken_at_ms":1709323200000,"bundle_id":"app.editor","device_id":")" + device +
                R"("},{"taken_at_ms":1709323260000,"bundle_id":"app.editor","device_id":")" + device + R"("}]})");
  // Without a preview file the preview is the full image.
  EXPECT_EQ(p->call(9, "focus_get_screenshot", R"(,"args":{"takenAtMs":1709323200000,"variant":"preview"})"),
            R"({"id":9,"ok":"data:image/jpeg;base64,YWJj"})");
  for (const std::string_view bad : {R"(,"args":{"takenAtMs":-1,"variant":"viewer"})",
                                     R"(,"args":{"takenAtMs":1709323200000,"variant":"poster"})"}) {
    auto refused = p->call(10, "focus_get_screenshot", std::string(bad));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with(R"({"id":10,"err":")")) << *refused;
  }
  auto settings = p->call(2, "tracking_get_settings");
  ASSERT_TRUE(settings);
  EXPECT_NE(settings->find(R"("screenshot_directory_is_default":true,"previous_screenshot_directories":[],)"
                           R"("screenshot_file_count":2,"screenshot_total_bytes":4,"unknown_entry_count":0})"),
            std::string::npos)
      << *settings;
  EXPECT_EQ(p->call(6, "tracking_update_settings", R"(,"args":{"args":{"screenshot_filter_mode":"bogus"}})"),
            R"({"id":6,"err":{"code":"invalid_capture_mode","message":"请选择有效的截图模式"}})");
  auto updated = p->call(7, "tracking_update_settings",
                         R"(,"args":{"args":{"screenshot_enabled":true,"screenshot_filter_mode":"global",)"
                         R"("window_title_app":{"bundle_id":" Code.EXE ","record":false}}})");
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->starts_with(R"({"id":7,"ok":{"detect_audio_output_active":true,"detect_audio_input_active":false,)"
                                   R"("screenshot_enabled":true,"screenshot_consent_required":false,)"
                                   R"("screenshot_filter_mode":"global",)"))
      << *updated;
  EXPECT_NE(updated->find(R"("window_title_apps_off":["code.exe"])"), std::string::npos) << *updated;
  EXPECT_TRUE(p->wait_line([](const std::string& l) { return l.starts_with(R"({"event":"tracking:settings-changed")"); }));
  const std::string saved = sorvane::fs::testing::read_file(home.local() / "com.sorvane.app" / "config.toml");
  EXPECT_NE(saved.find("screenshot_enabled = true"), std::string::npos) << saved;

  auto preview = p->call(3, "tracking_prepare_screenshot_clear");
  ASSERT_TRUE(preview && preview->starts_with(R"({"id":3,"ok":{"token":")")) << preview.value_or("");
  const std::string token = preview->substr(preview->find(R"("token":")") + 9, 64);
  const std::string args = R"(,"args":{"token":")" + token + R"("})";
  EXPECT_EQ(p->call(4, "tracking_execute_screenshot_clear", args),
            R"({"id":4,"ok":{"deleted_files":2,"freed_bytes":4,"skipped_entries":0}})");
  EXPECT_FALSE(std::filesystem::exists(day));
  EXPECT_EQ(p->call(5, "tracking_execute_screenshot_clear", args),
            R"({"id":5,"err":{"code":"invalid_clear_token","message":"截图清理确认已失效，请重新预览后再确认"}})");
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0);
}

}  // namespace
}  // namespace sorvane::e2e
