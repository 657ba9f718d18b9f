// The history restore through the binary: sign in through "auth_login"
// against the service double, restore three archived days (ready, empty,
// still cold), resume once the cold day is ready, and find the restored
// record confirmed in the account's database.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "kernel/db/connection.hpp"
#include "kernel/json/text.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "sorvane_process.hpp"

namespace sorvane::e2e {
namespace {

const std::string kUser = "0b6bd7e0-3333-4ccc-8ccc-0000000000d3";
const std::string kRecord = "01900000-0000-7000-8000-0000000000a1";

std::string quote(std::string_view s) { return json::to_text(json::Value(std::string(s))); }

// The service's business day (UTC+8) `back` days before today.
std::string service_day(int back) {
  using namespace std::chrono;
  const auto today = floor<days>(system_clock::now() + hours(8));
  const year_month_day d(today - days(back));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return text;
}

class RestoreScenario : public transport::testing::ServiceTest {};

TEST_F(RestoreScenario, ThreeArchivedDaysPauseForTheColdOneAndCompleteOnResume) {
  RunHome home;
  const std::string access = token::testing::jwt_at(kUser, 1'700'000'000, 4'000'000'000, "A1");
  script("sorvane.v1.AuthService/Login",
         R"([{"message":{"accessToken":)" + quote(access) + R"(,"refreshToken":"R1","user":{"id":)" + quote(kUser) +
             R"(,"email":"ada@example.com","displayName":"Ada","emailVerified":true,"avatarVersion":1}}}])");
  // What a complete sign-in asks of the service.
  script("sorvane.v1.EncryptionService/GetMyDek",
         R"({"message":{"dekBytes":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=","dekVersion":1}})");
  script("sorvane.v1.UserService/GetPreferences",
         R"({"message":{"preferences":{"afkThresholdSeconds":300,"timeZone":"Asia/Shanghai","focusAppLimit":4}}})");
  script("sorvane.v1.UserService/ListAppSettings", R"({"message":{}})");
  auto run = LiveSorvane::start(home, {{}, {{"SORVANE_API_ENDPOINT", service().base_url()}, {"TZ", "UTC"}}, {}});
  ASSERT_TRUE(run);
  // No probe can run on this machine: the page keeps its file name.
  EXPECT_EQ(run->call(90, "focus_resolve_active_document_path", R"(,"args":{"bundleId":"acad.exe"})"),
            R"({"id":90,"ok":null})");
  EXPECT_EQ(run->call(1, "focus_history_restore_get"),
            R"({"id":1,"err":{"code":"not_ready","message":"focus 未就绪（未登录或 KeyManager 未初始化）"}})");
  auto login = run->call(
      2, "auth_login", R"(,"args":{"args":{"identifier":"ada@example.com","password":"pw-right-7"}})");
  ASSERT_TRUE(login);
  ASSERT_TRUE(login->starts_with(R"({"id":2,"ok":)")) << *login;
  // The focus commands read what sign-in assembly published.
  ASSERT_TRUE(run->wait_line([](const std::string& l) { return l.starts_with(R"({"event":"pixelart:runtime-ready")"); }));
  EXPECT_EQ(run->call(3, "focus_history_restore_get"), R"({"id":3,"ok":null})");

  const std::string d1 = service_day(12), d2 = service_day(11), d3 = service_day(10);
  script("sorvane.v1.FocusService/ListRestorableRecordDays",
         R"([{"message":{"businessDates":[)" + quote(d1) + "," + quote(d2) + "," + quote(d3) + "]}}]");
  // 04:00Z is noon of the same day at UTC+8.
  const std::string record =
      R"({"record":{"id":)" + quote(kRecord) + R"(,"clientEventId":)" + quote(kRecord) +
      R"(,"bundleId":"app.editor","startedAt":)" + quote(d1 + "T04:00:00Z") + R"(,"endedAt":)" +
      quote(d1 + "T04:10:00Z") +
      R"(,"durationSeconds":600,"windowTitle":{"ciphertext":"AQ==","nonce":"Ag==","dekVersion":1},)"
      R"("documentName":{"ciphertext":"Aw==","nonce":"BA==","dekVersion":1},)"
      R"("deviceId":"bbbbbbbb-0000-4000-8000-000000000002"},"syncSeq":"7"})";
  // A cold day without a retry delay is due again on the next pass.
  script("sorvane.v1.FocusService/RestoreRecordsDay",
         R"([{"message":{"state":4,"source":1,"returnedRecordCount":"1","records":[)" + record +
             R"(],"businessDate":)" + quote(d1) + R"(}},{"message":{"state":5,"source":1,"businessDate":)" + quote(d2) +
             R"(}},{"message":{"state":2,"source":1,"businessDate":)" + quote(d3) +
             R"(}},{"message":{"state":5,"source":2,"businessDate":)" + quote(d3) + "}}]");

  auto started = run->call(4, "focus_history_restore_start",
                           R"(,"args":{"fromDate":)" + quote(d1) + R"(,"throughDate":)" + quote(d3) + "}");
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->starts_with(R"({"id":4,"ok":{"job_id":")")) << *started;
  const std::string job_id = started->substr(std::string_view(R"({"id":4,"ok":{"job_id":")").size(), 36);

  // The job as the page reads it once the runner has left it. Called after
  // every request of the pass reached the double: the runner is only
  // writing its last result then.
  int id = 100;
  auto settled = [&]() -> std::string {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto got = run->call(++id, "focus_history_restore_get");
      if (!got || got->find(R"("state":"running")") == std::string::npos ||
          std::chrono::steady_clock::now() > deadline) {
        return got.value_or("");
      }
    }
  };
  ASSERT_EQ(recorded("sorvane.v1.FocusService/RestoreRecordsDay", 3).size(), 3u);
  auto paused = settled();
  EXPECT_NE(paused.find(R"("state":"paused","pause_reason":"needs_attention")"), std::string::npos) << paused;
  EXPECT_NE(paused.find(R"("total_days":3,"completed_days":2,"waiting_days":1,"failed_days":0,"pending_days":0)"),
            std::string::npos)
      << paused;
  EXPECT_NE(paused.find(R"({"business_date":)" + quote(d3) +
                        R"(,"state":"waiting","source":"archive","result_state":"cold","returned_record_count":0,)"
                        R"("attempt_count":1,"retry_after_at":null,"error_code":null})"),
            std::string::npos)
      << paused;
  // Another start is refused while this job waits.
  EXPECT_EQ(run->call(5, "focus_history_restore_start",
                      R"(,"args":{"fromDate":)" + quote(d1) + R"(,"throughDate":)" + quote(d1) + "}"),
            R"({"id":5,"err":{"code":"history_job_exists","message":"请先继续或取消已有的历史恢复任务"}})");

  auto resumed = run->call(6, "focus_history_restore_resume", R"(,"args":{"jobId":)" + quote(job_id) + "}");
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->starts_with(R"({"id":6,"ok":{"job_id":)" + quote(job_id))) << *resumed;
  ASSERT_EQ(recorded("sorvane.v1.FocusService/RestoreRecordsDay", 4).size(), 4u);
  auto done = settled();
  EXPECT_NE(done.find(R"("state":"completed","pause_reason":null)"), std::string::npos) << done;
  EXPECT_NE(done.find(R"("completed_days":3)"), std::string::npos) << done;
  // A completed job stays completed.
  auto cancelled = run->call(7, "focus_history_restore_cancel", R"(,"args":{"jobId":)" + quote(job_id) + "}");
  ASSERT_TRUE(cancelled);
  EXPECT_NE(cancelled->find(R"("state":"completed")"), std::string::npos) << *cancelled;

  const json::Array listed = recorded("sorvane.v1.FocusService/ListRestorableRecordDays");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].find("request")->find("fromDate")->as_string(), d1);
  run->close_input();
  EXPECT_EQ(run->wait_exit(), 0);

  // The restored record is stored as confirmed by the service.
  auto conn = db::Connection::open(
      {.path = (home.local() / "com.sorvane.app" / "users" / kUser / "data.db").string(), .foreign_keys = true});
  ASSERT_TRUE(conn);
  auto row = (*conn)->run_blocking([&](db::Connection& c) {
    return c.query_one<std::int64_t>("SELECT local_dirty FROM app_usages WHERE id = ?1", kRecord);
  });
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, 0);
}

}  // namespace
}  // namespace sorvane::e2e
