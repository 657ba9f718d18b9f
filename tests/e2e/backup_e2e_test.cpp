// The local backup through the binary: sign in through "auth_login" against
// the service double, find a record that stays on this device, back it up
// with "focus_local_backup_start" and see the summary count it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "kernel/db/connection.hpp"
#include "kernel/json/text.hpp"
#include "kernel/result/try.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "sorvane_process.hpp"

namespace sorvane::e2e {
namespace {

const std::string kUser = "0b6bd7e0-3333-4ccc-8ccc-0000000000d4";
const std::string kRecord = "01900000-0000-7000-8000-0000000000b1";

std::string quote(std::string_view s) { return json::to_text(json::Value(std::string(s))); }

class BackupScenario : public transport::testing::ServiceTest {};

TEST_F(BackupScenario, ALocalRecordIsBackedUpAndCounted) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  script("sorvane.v1.AuthService/Login",
         R"({"message":{"accessToken":)" + quote(token::testing::jwt_at(kUser, now, now + 3600, "A1")) +
             R"(,"refreshToken":"R1","user":{"id":)" + quote(kUser) +
             R"(,"email":"ada@example.com","displayName":"Ada","emailVerified":true}}})");
  script("sorvane.v1.EncryptionService/GetMyDek",
         R"({"message":{"dekBytes":")" + text::encode_base64(std::string(32, '\x07')) + R"(","dekVersion":1}})");
  script("sorvane.v1.UserService/GetPreferences",
         R"({"message":{"preferences":{"afkThresholdSeconds":300,"timeZone":"Asia/Shanghai","focusAppLimit":4}}})");
  script("sorvane.v1.UserService/ListAppSettings", R"({"message":{}})");
  script("sorvane.v1.FocusService/BackupLocalRecords",
         R"({"message":{"storedEventIds":[)" + quote(kRecord) + R"(],"totalRecords":"1"}})");
  RunHome home;
  auto p = LiveSorvane::start(home, Launch{.env = {{"SORVANE_API_ENDPOINT", service().base_url()}, {"TZ", "UTC"}}});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->call(1, "focus_local_backup_get"),
            R"({"id":1,"err":{"code":"not_ready","message":"focus 未就绪（未登录或 KeyManager 未初始化）"}})");
  p->send(R"({"id":2,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"ada@example.com","password":"pw-right-7"}}})");
  // Said once the whole account is assembled, its transfers included.
  ASSERT_TRUE(p->wait_line([](const std::string& l) { return l.starts_with(R"({"event":"pixelart:runtime-ready")"); }))
      << ::testing::PrintToString(p->lines());
  const json::Array logins = recorded("sorvane.v1.AuthService/Login");
  ASSERT_EQ(logins.size(), 1u);
  const std::string device(logins[0].find("request")->find("device")->find("deviceId")->as_string());

  // The focus commands open the account's records first.
  EXPECT_EQ(p->call(3, "focus_local_backup_summary"),
            R"({"id":3,"ok":{"pending_count":0,"earliest_date":null,"latest_date":null,"backed_up_count":0}})");
  // A record of this device that left the upload window: only the backup
  // takes it. 04:00Z is noon of 2024-05-01 at UTC+8.
  {
    auto conn = db::Connection::open(
        {.path = (home.local() / "com.sorvane.app" / "users" / kUser / "data.db").string(), .foreign_keys = true});
    ASSERT_TRUE(conn);
    auto done = (*conn)->run_blocking([&](db::Connection& c) -> db::Result<std::int64_t> {
      SORVANE_TRY(c.exec("INSERT OR IGNORE INTO app_meta (bundle_id, display_name, created_at) VALUES ('app.editor', "
                         "'Editor', '2024-05-01T04:10:00.000Z')"));
      return c.exec(
          "INSERT INTO app_usages (id, client_event_id, device_id, bundle_id, started_at, ended_at, duration_seconds, "
          "window_title_ciphertext, window_title_nonce, document_name_ciphertext, document_name_nonce, dek_version, "
          "local_dirty, created_at, duration_ms) VALUES (?1, ?1, ?2, 'app.editor', '2024-05-01T04:00:00.000Z', "
          "'2024-05-01T04:10:00.000Z', 600, x'01', x'02', x'03', x'04', 1, 3, '2024-05-01T04:10:00.000Z', 600000)",
          kRecord, device);
    });
    ASSERT_TRUE(done) << done.error().to_string();
  }
  EXPECT_EQ(p->call(7, "focus_local_backup_summary"),
            R"({"id":7,"ok":{"pending_count":1,"earliest_date":"2024-05-01","latest_date":"2024-05-01",)"
            R"("backed_up_count":0}})");
  EXPECT_EQ(p->call(4, "focus_local_backup_start"),
            R"({"id":4,"ok":{"state":"running","reason":null,"done":0,"total":1,"stored":0}})");

  const json::Array sent = recorded("sorvane.v1.FocusService/BackupLocalRecords", 1);
  ASSERT_EQ(sent.size(), 1u);
  const json::Value& request = *sent[0].find("request");
  EXPECT_EQ(request.find("deviceId")->as_string(), device);
  EXPECT_EQ(request.find("businessDate")->as_string(), "2024-05-01");
  EXPECT_EQ(request.find("records")->as_array()[0].find("clientEventId")->as_string(), kRecord);

  // The job as the page reads it once the worker has written the verdict.
  int id = 100;
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    got = p->call(++id, "focus_local_backup_get").value_or("");
  } while (got.find(R"("state":"running")") != std::string::npos && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(got, R"({"id":)" + std::to_string(id) +
                     R"(,"ok":{"state":"completed","reason":null,"done":1,"total":1,"stored":1}})");
  EXPECT_EQ(p->call(5, "focus_local_backup_summary"),
            R"({"id":5,"ok":{"pending_count":0,"earliest_date":null,"latest_date":null,"backed_up_count":1}})");
  EXPECT_EQ(p->call(6, "focus_local_backup_cancel"),
            R"({"id":6,"ok":{"state":"completed","reason":null,"done":1,"total":1,"stored":1}})");
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0);
}

}  // namespace
}  // namespace sorvane::e2e
