// The user's day through the binary: sign in through "auth_login" against
// the service double, seed the account's records, then read them back
// through the focus commands as the pages do.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "feature/focus/db/schema.hpp"
#include "feature/records/db/draft_commit.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/json/text.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "sorvane_process.hpp"

namespace sorvane::e2e {
namespace {

namespace stdfs = std::filesystem;

const std::string kUser = "0b6bd7e0-3333-4ccc-8ccc-0000000000d2";
const std::string kOtherDevice = "bbbbbbbb-0000-4000-8000-000000000002";

std::string quote(std::string_view s) { return json::to_text(json::Value(std::string(s))); }

class RecordsScenario : public transport::testing::ServiceTest {};

// The test tool's seeding: the account database opened as sign-in opens
// it, rows written through the schema's triggers.
void seed(const stdfs::path& file, const std::string& device) {
  async::Runtime rt({.workers = 1});
  // Three spans of this device, committed as the draft drain commits them.
  struct Span {
    const char* id;
    const char* bundle;
    const char* name;
    const char* start;
    const char* end;
    std::int64_t ms;
  };
  const Span spans[] = {
      {"01900000-0000-7000-8000-000000000001", "app.editor", "Editor", "2024-05-01T01:00:00.000Z",
       "2024-05-01T02:00:00.000Z", 3'600'000},
      {"01900000-0000-7000-8000-000000000002", "app.browser", "Browser", "2024-05-01T03:00:00.000Z",
       "2024-05-01T03:30:00.000Z", 1'800'000},
      {"01900000-0000-7000-8000-000000000003", "app.editor", "Editor", "2024-05-02T01:00:00.000Z",
       "2024-05-02T01:10:00.000Z", 600'000},
  };
  auto seeded = async::run_test(rt, [&]() -> boost::asio::awaitable<bool> {
    auto pool = co_await focus::db::open_focus_db(rt.blocking(), file.string());
    if (!pool) co_return false;
    bool all = true;
    for (const auto& s : spans) {
      records::AppUsageDraftRow row{s.id, s.id, device, s.bundle, s.start, s.end, s.ms / 1000, s.ms, {1}, {2}, {3},
                                    {4}, 1, std::nullopt, s.end};
      auto written = co_await records::commit_focus_draft(*pool, row, s.name, std::nullopt);
      all = all && written && *written;
    }
    co_await pool->close(std::chrono::seconds(5));
    co_return all;
  });
  ASSERT_TRUE(seeded);
  // One confirmed span of another device.
  auto conn = db::Connection::open({.path = file.string(), .foreign_keys = true});
  ASSERT_TRUE(conn);
  auto done = (*conn)->run_blocking([&](db::Connection& c) -> db::Result<std::int64_t> {
    return c.exec(
        "INSERT INTO app_usages (id, client_event_id, device_id, bundle_id, started_at, ended_at, duration_seconds, "
        "window_title_ciphertext, window_title_nonce, document_name_ciphertext, document_name_nonce, dek_version, "
        "local_dirty, created_at, duration_ms) VALUES (?1, ?1, ?2, 'app.browser', '2024-05-01T05:00:00.000Z', "
        "'2024-05-01T06:00:00.000Z', 3600, x'00', x'00', x'00', x'00', 1, 0, '2024-05-01T06:00:00.000Z', 3600000)",
        std::string_view("01900000-0000-7000-8000-000000000004"), kOtherDevice);
  });
  ASSERT_TRUE(done) << done.error().to_string();
}

TEST_F(RecordsScenario, TheUsersDayThroughTheBinary) {
  RunHome home;
  const std::string access = token::testing::jwt_at(kUser, 1'700'000'000, 4'000'000'000, "A1");
  script("sorvane.v1.AuthService/Login",
         R"([{"message":{"accessToken":)" + quote(access) + R"(,"refreshToken":"R1","user":{"id":)" + quote(kUser) +
             R"(,"email":"ada@example.com","displayName":"Ada","emailVerified":true,"avatarVersion":1}}}])");
  auto run = LiveSorvane::start(home, {{}, {{"SORVANE_API_ENDPOINT", service().base_url()}, {"TZ", "UTC"}}, {}});
  ASSERT_TRUE(run);

  // Before sign-in the focus commands are not ready.
  EXPECT_EQ(run->call(1, "focus_list_record_devices"),
            R"({"id":1,"err":{"code":"not_ready","message":"focus 未就绪（未登录或 KeyManager 未初始化）"}})");
  auto login = run->call(
      2, "auth_login", R"(,"args":{"args":{"identifier":"ada@example.com","password":"pw-right-7"}})");
  ASSERT_TRUE(login);
  ASSERT_TRUE(login->starts_with(R"({"id":2,"ok":)")) << *login;
  const json::Array logins = recorded("sorvane.v1.AuthService/Login");
  ASSERT_EQ(logins.size(), 1u);
  const std::string device(logins[0].find("request")->find("device")->find("deviceId")->as_string());

  seed(home.local() / "com.sorvane.app" / "users" / kUser / "data.db", device);

  const std::string range = R"(,"args":{"args":{"from_date":"2024-05-01","to_date":"2024-05-01","utc_offset_minutes":480}})";
  EXPECT_EQ(run->call(3, "focus_get_blocks_range", range),
            R"({"id":3,"ok":[{"id":"01900000-0000-7000-8000-000000000001","bundle_id":"app.editor",)"
            R"("started_at":"2024-05-01T01:00:00.000Z","ended_at":"2024-05-01T02:00:00.000Z","duration_seconds":3600,)"
            R"("sync_rejected":false},{"id":"01900000-0000-7000-8000-000000000002","bundle_id":"app.browser",)"
            R"("started_at":"2024-05-01T03:00:00.000Z","ended_at":"2024-05-01T03:30:00.000Z","duration_seconds":1800,)"
            R"("sync_rejected":false},{"id":"01900000-0000-7000-8000-000000000004","bundle_id":"app.browser",)"
            R"("started_at":"2024-05-01T05:00:00.000Z","ended_at":"2024-05-01T06:00:00.000Z","duration_seconds":3600,)"
            R"("sync_rejected":false}]})");
  EXPECT_EQ(run->call(4, "focus_dates_with_data",
                      R"(,"args":{"args":{"from_date":"2024-04-28","to_date":"2024-05-05","utc_offset_minutes":480}})"),
            R"({"id":4,"ok":["2024-05-01","2024-05-02"]})");
  EXPECT_EQ(run->call(5, "focus_list_record_devices"),
            R"({"id":5,"ok":[{"device_id":)" + quote(device) +
                R"(,"is_current":true,"first_seen_at":"2024-05-01T01:00:00.000Z","last_seen_at":"2024-05-02T01:10:00.000Z"},)"
                R"({"device_id":)" + quote(kOtherDevice) +
                R"(,"is_current":false,"first_seen_at":"2024-05-01T05:00:00.000Z","last_seen_at":"2024-05-01T06:00:00.000Z"}]})");
  // Seconds add up: this device's 1.5 h and the other's 1 h, never overlapping.
  auto summary = run->call(7, "focus_get_usage_summary",
                           R"(,"args":{"args":{"from_date":"2024-05-01","to_date":"2024-05-01","bucket":"day",)"
                           R"("utc_offset_minutes":480}})");
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->starts_with(R"({"id":7,"ok":{"from_date":"2024-05-01","to_date":"2024-05-01","bucket":"day",)"
                                   R"("total_seconds":9000,"focus_seconds":0,)"))
      << *summary;
  EXPECT_NE(summary->find(R"("per_device":[{"device_id":)" + quote(device) + R"(,"total_seconds":5400},{"device_id":)" +
                          quote(kOtherDevice) + R"(,"total_seconds":3600}])"),
            std::string::npos)
      << *summary;
  EXPECT_EQ(run->call(6, "focus_get_blocks_range",
                      R"(,"args":{"args":{"from_date":"2024-05-01","to_date":"2024-04-01","utc_offset_minutes":480}})"),
            R"({"id":6,"err":{"code":"invalid_argument","message":"from_date 不得晚于 to_date"}})");
  // Three spans of this device wait for their upload; no sync loop runs
  // until sign-in assembly starts it.
  EXPECT_EQ(run->call(8, "focus_get_sync_status"),
            R"({"id":8,"ok":{"pending":3,"rejected":0,"local_only":0,"cursor":"","last_attempt_at":null,)"
            R"("last_success_at":null,"runtime":{"phase":"unknown","reason":null}}})");
  EXPECT_EQ(run->call(9, "focus_force_sync"), R"({"id":9,"ok":null})");
  // An archived day the service is still preparing: its state, nothing stored.
  script("sorvane.v1.FocusService/RestoreRecordsDay",
         R"([{"message":{"state":2,"source":1,"retryAfterSeconds":1,"businessDate":"2024-04-20"}}])");
  EXPECT_EQ(run->call(10, "focus_restore_archived_records_day", R"(,"args":{"businessDate":"2024-04-20"})"),
            R"({"id":10,"ok":{"state":"cold","source":"archive","retry_after_seconds":1,"returned_record_count":0}})");
  const json::Array restores = recorded("sorvane.v1.FocusService/RestoreRecordsDay");
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_EQ(restores[0].find("request")->find("businessDate")->as_string(), "2024-04-20");
  run->close_input();
  EXPECT_EQ(run->wait_exit(), 0);
}

}  // namespace
}  // namespace sorvane::e2e
