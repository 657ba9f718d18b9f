// The user's day through the binary: sign in through "auth_login" against
// the service double, seed the account's records, read them back through
// the focus commands as the pages do, then sync them with the double.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// The UTC+8 date `days_ago` days before today: the rows must lie inside the
// service's seven-day upload window.
std::string utc8_date(int days_ago) {
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(system_clock::now() + hours(8)) - days(days_ago)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}
const std::string kDay1 = utc8_date(2);
const std::string kDay2 = utc8_date(1);
std::string at(const std::string& day, std::string_view time) { return day + "T" + std::string(time) + ".000Z"; }

class RecordsScenario : public transport::testing::ServiceTest {};

// The test tool's seeding: the account database opened as sign-in opens
// it, rows written through the schema's triggers.
void seed(const stdfs::path& file, const std::string& device) {
  const std::string d1 = kDay1, d2 = kDay2;
  async::Runtime rt({.workers = 1});
  // Three spans of this device, committed as the draft drain commits them.
  struct Span {
    const char* id;
    const char* bundle;
    const char* name;
    std::string start;
    std::string end;
    std::int64_t ms;
  };
  const Span spans[] = {
      {"01900000-0000-7000-8000-000000000001", "app.editor", "Editor", at(d1, "01:00:00"), at(d1, "02:00:00"),
       3'600'000},
      {"01900000-0000-7000-8000-000000000002", "app.browser", "Browser", at(d1, "03:00:00"), at(d1, "03:30:00"),
       1'800'000},
      {"01900000-0000-7000-8000-000000000003", "app.editor", "Editor", at(d2, "01:00:00"), at(d2, "01:10:00"),
       600'000},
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
        "local_dirty, created_at, duration_ms) VALUES (?1, ?1, ?2, 'app.browser', ?3, ?4, 3600, x'00', x'00', x'00', "
        "x'00', 1, 0, ?4, 3600000)",
        std::string_view("01900000-0000-7000-8000-000000000004"), kOtherDevice, at(d1, "05:00:00"), at(d1, "06:00:00"));
  });
  ASSERT_TRUE(done) << done.error().to_string();
}

// A block of the day's answer.
std::string block(const std::string& id, std::string_view bundle, const std::string& start, const std::string& end,
                  int seconds) {
  return R"({"id":)" + quote(id) + R"(,"bundle_id":)" + quote(bundle) + R"(,"started_at":)" + quote(start) +
         R"(,"ended_at":)" + quote(end) + R"(,"duration_seconds":)" + std::to_string(seconds) +
         R"(,"sync_rejected":false})";
}

bool records_changed(const std::string& line) { return line.find(R"("event":"focus:records-changed")") != std::string::npos; }

TEST_F(RecordsScenario, TheUsersDayThroughTheBinary) {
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
  // The sign-in's first sync round finds nothing to upload or receive.
  script("sorvane.v1.FocusService/PullRecentRecords", R"({"message":{}})");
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
  // The first round has received (so it has uploaded) before the rows exist.
  // Assembly done, and the first round has received (so it has uploaded)
  // before the rows exist.
  ASSERT_TRUE(run->wait_line([](const std::string& l) { return l.starts_with(R"({"event":"pixelart:runtime-ready")"); }));
  const auto first_round = service().requests("sorvane.v1.FocusService/PullRecentRecords", 1, std::chrono::seconds(60));
  ASSERT_TRUE(first_round && first_round->find(R"("method")") != std::string::npos)
      << (first_round ? *first_round : first_round.error());

  const stdfs::path data = home.local() / "com.sorvane.app" / "users" / kUser / "data.db";
  seed(data, device);

  const std::string d1 = kDay1, d2 = kDay2;
  const std::string day1 = R"(,"args":{"args":{"from_date":)" + quote(d1) + R"(,"to_date":)" + quote(d1) +
                           R"(,"utc_offset_minutes":480}})";
  const std::string seeded_blocks =
      block("01900000-0000-7000-8000-000000000001", "app.editor", at(d1, "01:00:00"), at(d1, "02:00:00"), 3600) + "," +
      block("01900000-0000-7000-8000-000000000002", "app.browser", at(d1, "03:00:00"), at(d1, "03:30:00"), 1800) + "," +
      block("01900000-0000-7000-8000-000000000004", "app.browser", at(d1, "05:00:00"), at(d1, "06:00:00"), 3600);
  EXPECT_EQ(run->call(3, "focus_get_blocks_range", day1), R"({"id":3,"ok":[)" + seeded_blocks + "]}");
  EXPECT_EQ(run->call(4, "focus_dates_with_data",
                      R"(,"args":{"args":{"from_date":)" + quote(utc8_date(5)) + R"(,"to_date":)" + quote(utc8_date(0)) +
                          R"(,"utc_offset_minutes":480}})"),
            R"({"id":4,"ok":[)" + quote(d1) + "," + quote(d2) + "]}");
  EXPECT_EQ(run->call(5, "focus_list_record_devices"),
            R"({"id":5,"ok":[{"device_id":)" + quote(device) + R"(,"is_current":true,"first_seen_at":)" +
                quote(at(d1, "01:00:00")) + R"(,"last_seen_at":)" + quote(at(d2, "01:10:00")) + R"(},)" +
                R"({"device_id":)" + quote(kOtherDevice) + R"(,"is_current":false,"first_seen_at":)" +
                quote(at(d1, "05:00:00")) + R"(,"last_seen_at":)" + quote(at(d1, "06:00:00")) + "}]}");
  // Seconds add up: this device's 1.5 h and the other's 1 h, never overlapping.
  auto summary = run->call(7, "focus_get_usage_summary",
                           R"(,"args":{"args":{"from_date":)" + quote(d1) + R"(,"to_date":)" + quote(d1) +
                               R"(,"bucket":"day","utc_offset_minutes":480}})");
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->starts_with(R"({"id":7,"ok":{"from_date":)" + quote(d1) + R"(,"to_date":)" + quote(d1) +
                                   R"(,"bucket":"day","total_seconds":9000,"focus_seconds":0,)"))
      << *summary;
  EXPECT_NE(summary->find(R"("per_device":[{"device_id":)" + quote(device) + R"(,"total_seconds":5400},{"device_id":)" +
                          quote(kOtherDevice) + R"(,"total_seconds":3600}])"),
            std::string::npos)
      << *summary;
  EXPECT_EQ(run->call(6, "focus_get_blocks_range",
                      R"(,"args":{"args":{"from_date":)" + quote(d1) + R"(,"to_date":)" + quote(utc8_date(30)) +
                          R"(,"utc_offset_minutes":480}})"),
            R"({"id":6,"err":{"code":"invalid_argument","message":"from_date 不得晚于 to_date"}})");
  // Three spans of this device wait for their upload.
  auto before = run->call(8, "focus_get_sync_status");
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->starts_with(R"({"id":8,"ok":{"pending":3,"rejected":0,"local_only":0,"cursor":"",)")) << *before;

  // A forced sync: two rows taken, the next day's refused as outside the
  // service's retention window; another device's record comes back.
  script("sorvane.v1.FocusService/SyncSnapshot",
         R"({"message":{"nextCursor":"c1","acceptedEventIds":["01900000-0000-7000-8000-000000000001",)"
         R"("01900000-0000-7000-8000-000000000002"],"rejected":[{"clientEventId":"01900000-0000-7000-8000-000000000003",)"
         R"("reason":8}]}})");
  const std::string blob = R"({"ciphertext":"AA==","nonce":"AA==","dekVersion":1})";
  ASSERT_TRUE(service().control_post(
      "script", R"({"method":"sorvane.v1.FocusService/PullRecentRecords","replies":[{"message":{"records":[{"record":{)"
                R"("id":"01900000-0000-7000-8000-000000000005","clientEventId":"01900000-0000-7000-8000-000000000005",)"
                R"("bundleId":"app.browser","startedAt":)" + quote(d1 + "T07:00:00Z") + R"(,"endedAt":)" +
                quote(d1 + "T07:30:00Z") + R"(,"durationSeconds":1800,"windowTitle":)" + blob + R"(,"deviceId":)" +
                quote(kOtherDevice) + R"(,"documentName":)" + blob +
                R"(},"syncSeq":"1"}],"nextSyncSeq":"1"}}],"default":{"message":{}}})"));
  EXPECT_EQ(run->call(9, "focus_force_sync"), R"({"id":9,"ok":null})");
  ASSERT_TRUE(run->wait_line(records_changed));

  const json::Array pushes = recorded("sorvane.v1.FocusService/SyncSnapshot");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].find("request")->find("records")->as_array().size(), 3u);
  {
    auto conn = db::Connection::open({.path = data.string(), .foreign_keys = true});
    ASSERT_TRUE(conn);
    auto states = (*conn)->run_blocking([&](db::Connection& c) {
      return c.query_all<std::int64_t>("SELECT local_dirty FROM app_usages WHERE device_id = ?1 ORDER BY id", device);
    });
    ASSERT_TRUE(states);
    EXPECT_EQ(*states, (std::vector<std::int64_t>{0, 0, 3}));
  }
  auto after = run->call(11, "focus_get_sync_status");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->starts_with(R"({"id":11,"ok":{"pending":0,"rejected":0,"local_only":1,"cursor":"c1",)")) << *after;
  EXPECT_TRUE(after->ends_with(R"("runtime":{"phase":"waiting","reason":null}}})")) << *after;
  EXPECT_EQ(run->call(12, "focus_get_blocks_range", day1),
            R"({"id":12,"ok":[)" + seeded_blocks + "," +
                block("01900000-0000-7000-8000-000000000005", "app.browser", at(d1, "07:00:00"), at(d1, "07:30:00"),
                      1800) +
                "]}");

  // An archived day the service is still preparing: its state, nothing stored.
  script("sorvane.v1.FocusService/RestoreRecordsDay",
         R"([{"message":{"state":2,"source":1,"retryAfterSeconds":1,"businessDate":"2024-04-20"}}])");
  EXPECT_EQ(run->call(10, "focus_restore_archived_records_day", R"(,"args":{"businessDate":"2024-04-20"})"),
            R"({"id":10,"ok":{"state":"cold","source":"archive","retry_after_seconds":1,"returned_record_count":0}})");
  const json::Array restores = recorded("sorvane.v1.FocusService/RestoreRecordsDay");
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_EQ(restores[0].find("request")->find("businessDate")->as_string(), "2024-04-20");

  // Clearing the editor's stored titles: both of its rows get sealed empty
  // texts (the tag alone) in place of the seeded ones.
  EXPECT_EQ(run->call(13, "focus_clear_app_window_titles", R"(,"args":{"bundleId":"app.editor"})"),
            R"({"id":13,"ok":2})");
  {
    auto conn = db::Connection::open({.path = data.string(), .foreign_keys = true});
    ASSERT_TRUE(conn);
    auto sizes = (*conn)->run_blocking([&](db::Connection& c) {
      return c.query_all<std::int64_t>(
          "SELECT length(window_title_ciphertext) + length(document_name_ciphertext) FROM app_usages "
          "WHERE bundle_id = 'app.editor'");
    });
    ASSERT_TRUE(sizes);
    EXPECT_EQ(*sizes, (std::vector<std::int64_t>{32, 32}));
  }
  run->close_input();
  EXPECT_EQ(run->wait_exit(), 0);
  // The received record was announced once.
  const auto lines = run->lines();
  EXPECT_EQ(std::ranges::count_if(lines, records_changed), 1);
}

}  // namespace
}  // namespace sorvane::e2e
