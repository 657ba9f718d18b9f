// The assembly task and its attempts, against the service double on a manual
// clock: retries, outages, stale sign-ins, leftovers of other accounts, and
// what the service may answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/assembly/assembly.hpp"
#include "app/assembly/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/text/base64.hpp"

namespace sorvane::assembly {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Lines = std::vector<std::string>;
using lifecycle_testing::logged;

const std::string kDek = R"({"message":{"dekBytes":")" + text::encode_base64(std::string(32, '\x05')) +
                         R"(","dekVersion":1}})";
constexpr std::string_view kPreferences =
    R"({"message":{"preferences":{"timeZone":"Asia/Shanghai","focusAppLimit":4,"afkThresholdSeconds":30}}})";
constexpr std::string_view kUnavailable = R"({"error":{"code":"unavailable","message":"down"}})";

class AssemblyTask : public transport::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    script_service();
    world_ = std::make_unique<World>(service().base_url());
  }
  void TearDown() override { world_.reset(); }

  static void script_service(std::string_view app_settings = R"({"message":{}})") {
    script("sorvane.v1.EncryptionService/GetMyDek", kDek);
    script("sorvane.v1.UserService/GetPreferences", kPreferences);
    script("sorvane.v1.UserService/ListAppSettings", app_settings);
  }

  // Runs the task in the background; `drive` moves the clock meanwhile.
  template <class Drive>
  void run_task(const session::LoggedInPayload& event, Drive drive) {
    World& w = *world_;
    w.run([&]() -> awaitable<void> {
      auto task = async::spawn(w.runtime().executor(), "assembly", [&w, event] {
        return post_login_assembly(w.app(), event, w.env());
      });
      co_await drive();
      co_await task.wait();
    });
  }

  std::unique_ptr<World> world_;
};

TEST_F(AssemblyTask, ARefusedSignInIsReportedOnceWithItsFirstFailureAfterThreeRetries) {
  logging::LogCapture capture;
  script_service(kUnavailable);
  World& w = *world_;
  const auto event = w.sign_in();
  const auto t0 = w.clock().now();
  run_task(event, [&]() -> awaitable<void> {
    co_await w.clock().pass(t0, 5s);
    co_await w.clock().pass(t0 + 5s, 15s);
    co_await w.clock().pass(t0 + 20s, 45s);
  });
  const Lines failed = w.events().payloads_of("assembly:failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with(R"({"message":"首次加载隐藏区间失败，已阻止历史视图 fail-open: 传输错: )")) << failed[0];
  EXPECT_EQ(recorded("sorvane.v1.UserService/ListAppSettings").size(), 4u);
  EXPECT_EQ(logged(capture, "post-login 装配重试失败").size(), 3u);
  EXPECT_TRUE(w.slots_empty());
  EXPECT_TRUE(w.events().payloads_of("pixelart:runtime-ready").empty());
  // A failed attempt keeps the account's key for the retries.
  EXPECT_TRUE(w.vault()->vault_dek_for_version(*ids::Uuid::parse(kUser), 1).value_or(std::nullopt));
}

TEST_F(AssemblyTask, ARetryThatSucceedsTellsThePagesAndASecondEventChangesNothing) {
  logging::LogCapture capture;
  script_service(R"([{"error":{"code":"unavailable","message":"down"}},{"message":{}}])");
  World& w = *world_;
  const auto event = w.sign_in();
  const auto t0 = w.clock().now();
  run_task(event, [&]() -> awaitable<void> { co_await w.clock().pass(t0, 5s); });
  EXPECT_EQ(logged(capture, "post-login 装配重试成功"), Lines{R"("message":"post-login 装配重试成功","attempt":1)"});
  EXPECT_EQ(w.events().payloads_of("pixelart:runtime-ready"), Lines{R"({"user_id":")" + std::string(kUser) + R"("})"});
  EXPECT_TRUE(w.events().payloads_of("assembly:failed").empty());

  // The session's own loops pull the settings too; the room hydration is
  // the assembly's alone.
  const auto hydrations = recorded("sorvane.v1.RoomService/GetMyMembership").size();
  EXPECT_EQ(hydrations, 2u);
  w.assemble(event);
  EXPECT_EQ(logged(capture, "post-login 已为同账号装配过（focus_slot Some），跳过").size(), 1u);
  EXPECT_EQ(recorded("sorvane.v1.RoomService/GetMyMembership").size(), hydrations);
  EXPECT_EQ(w.events().payloads_of("pixelart:runtime-ready").size(), 2u);
}

TEST_F(AssemblyTask, AnHourLongOutageCostsNoRetry) {
  logging::LogCapture capture;
  script("sorvane.v1.AuthService/Refresh", R"({"drop":{}})");
  World& w = *world_;
  // Ten seconds left of a 100-second token: it must be renewed, and cannot be.
  const auto event = w.sign_in(kUser, token::testing::jwt_at(kUser, kNow, kNow + 100, "A"));
  w.clock().advance(90s);
  const auto t0 = w.clock().now();
  std::vector<std::chrono::seconds> waits;
  run_task(event, [&]() -> awaitable<void> {
    co_await w.clock().pass(t0, 5s);
    auto at = t0 + 5s;
    for (auto wait = 15s; at - t0 < 3600s; wait = std::min(wait * 2, std::chrono::seconds(300))) {
      co_await w.clock().pass(at, wait);
      waits.push_back(wait);
      at += wait;
    }
    // The service comes back while the task sleeps its last back-off.
    co_await w.clock().wait_for_deadline(at + 300s);
    script("sorvane.v1.AuthService/Refresh",
           R"({"message":{"accessToken":")" + token::testing::jwt_at(kUser, kNow + 3600, kNow + 9000, "B") +
               R"(","refreshToken":"R2"}})");
    w.clock().advance_to(at + 300s);
  });
  EXPECT_EQ(logged(capture, "装配重试：网络暂不可用，稍后再试").size(), waits.size() + 1);
  EXPECT_EQ(logged(capture, "post-login 装配重试成功"), Lines{R"("message":"post-login 装配重试成功","attempt":1)"});
  EXPECT_TRUE(w.events().payloads_of("assembly:failed").empty());
}

TEST_F(AssemblyTask, ASignOutOrATokenThatProvesNoAccountEndsTheRetries) {
  logging::LogCapture capture;
  script_service(kUnavailable);
  World& w = *world_;
  auto event = w.sign_in();
  auto t0 = w.clock().now();
  run_task(event, [&]() -> awaitable<void> {
    co_await w.clock().wait_for_deadline(t0 + 5s);
    co_await w.sign_out();
    w.clock().advance_to(t0 + 5s);
  });
  EXPECT_EQ(logged(capture, "装配重试：认证 epoch 已切换，停止").size(), 1u);

  event = w.sign_in();
  t0 = w.clock().now();
  run_task(event, [&]() -> awaitable<void> {
    co_await w.clock().wait_for_deadline(t0 + 5s);
    w.tokens()->set_token_pair(vault::TokenPair{token::testing::jwt(R"({"exp":1900000000})", "x"), "r"});
    w.clock().advance_to(t0 + 5s);
  });
  EXPECT_EQ(logged(capture, "装配重试：access token 无法证明账号属主，按 fail-closed 停止").size(), 1u);
  EXPECT_TRUE(w.events().payloads_of("assembly:failed").empty());
}

TEST_F(AssemblyTask, TheSameAccountIsSkippedWhileItsLeaseIsCurrentAndReassembledForANewSignIn) {
  World& w = *world_;
  const auto first = w.sign_in();
  ASSERT_TRUE(w.attempt(first));
  auto registry = w.state<session::AuthSessionLeaseRegistry>();
  const auto lease = registry->snapshot().lease_id;
  logging::LogCapture capture;
  ASSERT_TRUE(w.attempt(first));
  EXPECT_EQ(logged(capture, "post-login 已为同账号装配过（focus_slot Some），跳过").size(), 1u);
  EXPECT_EQ(registry->snapshot().lease_id, lease);

  // A new sign-in of the same account gets a runtime of its own.
  const auto again = w.sign_in();
  ASSERT_NE(again.auth_epoch, first.auth_epoch);
  ASSERT_TRUE(w.attempt(again));
  EXPECT_EQ(logged(capture, "post-login 已为同账号装配过（focus_slot Some），跳过").size(), 1u);
  EXPECT_NE(registry->snapshot().lease_id, lease);
  EXPECT_TRUE(registry->current_lease_gate()->gate.is_current());
  EXPECT_TRUE(w.vault()->vault_dek_for_version(*ids::Uuid::parse(kUser), 1).value_or(std::nullopt));
}

TEST_F(AssemblyTask, AnotherAccountsLeftoversAreTornDownUnderTheGuardFirst) {
  logging::LogCapture capture;
  World& w = *world_;
  const auto other = *ids::Uuid::parse(kOther);
  const auto event = w.sign_in();
  // Out of order: the other account's context is still in its slot.
  w.run([&]() -> awaitable<void> {
    FocusContext stale{.pool = db::Pool(w.runtime().blocking(), {.open = {.path = ":memory:"}})};
    stale.user = other;
    co_await w.state<FocusStateSlot>()->publish(std::move(stale));
  });
  ASSERT_TRUE(w.vault()->vault_store_dek(other, 1, vault::KeyBytes(std::array<std::uint8_t, 32>{})));
  EXPECT_TRUE(w.attempt(event));
  EXPECT_EQ(logged(capture, "focus_slot 残留其他账号会话（登入/登出事件乱序）→ 锁内先拆后装"),
            Lines{R"("message":"focus_slot 残留其他账号会话（登入/登出事件乱序）→ 锁内先拆后装","stale":")" +
                  std::string(kOther) + R"(","incoming":")" + std::string(kUser) + R"(")"});
  EXPECT_EQ(w.vault()->vault_dek_for_version(other, 1).value_or(std::nullopt), std::nullopt);
  auto assembled = w.run([&]() { return w.state<FocusStateSlot>()->get(); });
  ASSERT_TRUE(assembled);
  EXPECT_EQ(assembled->user.to_string(), kUser);
}

TEST_F(AssemblyTask, TheGateGoingStaleAfterAnyStepLeavesNothingBehind) {
  const std::vector<std::string> steps{"identity", "device", "keys", "storage", "screenshots", "pixelart",
                                       "local_user_store", "spool", "room_stamp", "day_seed", "poll_loop",
                                       "preferences", "activity_tags", "drains", "loops", "contexts",
                                       "remote_bundle", "history", "notes", "toolbox", "calendar", "finish"};
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    World w(service().base_url());
    const auto event = w.sign_in();
    auto registry = w.state<session::AuthSessionLeaseRegistry>();
    w.on_step = [&](std::string_view done) {
      if (done == step) registry->begin_session_transition();
    };
    const auto outcome = w.attempt(event);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kStaleText);
    EXPECT_TRUE(w.slots_empty());
    EXPECT_EQ(registry->snapshot().lease_id, std::nullopt);
  }
}

struct CorruptRow {
  std::string name;
  std::string damage;
  std::string table;
  std::string read_back;
  std::string stored;
};

TEST_F(AssemblyTask, ACorruptLocalRowGivesTheDefaultsForTheSignInAndStaysAsItIs) {
  const std::vector<CorruptRow> cases{
      {"a list that is not JSON", "UPDATE local_user_preferences SET focus_app_whitelist_json = '{oops'",
       "local_user_preferences", "SELECT focus_app_whitelist_json FROM local_user_preferences", "{oops"},
      {"a number that is text", "UPDATE local_user_preferences SET afk_threshold_seconds = 'many'",
       "local_user_preferences", "SELECT afk_threshold_seconds FROM local_user_preferences", "many"},
      {"groups that are not JSON",
       "INSERT OR REPLACE INTO local_app_identity_groups (singleton, groups_json) VALUES (1, 'not json')",
       "local_app_identity_groups", "SELECT groups_json FROM local_app_identity_groups", "not json"},
  };
  for (const CorruptRow& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service().reset());
    script_service();
    // No preferences from the service: nothing rewrites the row.
    script("sorvane.v1.UserService/GetPreferences", R"({"message":{}})");
    World w(service().base_url());
    ASSERT_TRUE(w.attempt(w.sign_in()));
    w.run(w.sign_out());
    w.exec(c.damage);
    logging::LogCapture capture;
    const auto outcome = w.attempt(w.sign_in());
    EXPECT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(capture.contains(R"("message":"local row cannot be decoded; defaults for this sign-in","table":")" +
                                 c.table + "\""));
    EXPECT_EQ(w.query(c.read_back), std::vector<std::string>{c.stored});
  }
}

struct FailingScript {
  std::string feature;
  std::string table;            // a view of this name makes the script fail
  std::string failure_prefix;   // Fatal: the attempt's text; empty: Degrading
  std::string warning;          // Degrading: logged, and the assembly goes on
};

TEST_F(AssemblyTask, AFailingTableScriptFailsTheSignInOrOnlyItsFeature) {
  const std::vector<FailingScript> cases{
      {"pixel art", "pixel_folder_items", "", "pixelart migrate 失败：slot 留 None（创作本地命令 not_ready），不拖死装配"},
      {"local user store", "local_user_preferences", "初始化本地偏好表失败: ", ""},
      {"activity tags", "activity_tags_local", "", "ActivityTag migrate 失败：标签命令暂不可用，focus 使用空解析器继续"},
      {"notes", "notes_local", "", "notes migrate 失败：slot 留 None（notes 命令 not_ready），不拖死装配"},
      {"toolbox", "toolbox_todos_local", "", "toolbox migrate 失败：slot 留 None（toolbox 命令 not_ready），不拖死装配"},
      {"calendar", "calendar_alarm_deliveries", "", "calendar migration failed; feature remains not_ready"},
  };
  for (const FailingScript& c : cases) {
    SCOPED_TRACE(c.feature);
    World w(service().base_url());
    std::filesystem::create_directories(w.account());
    w.exec("CREATE VIEW " + c.table + " AS SELECT 1 AS id");
    logging::LogCapture capture;
    const auto outcome = w.attempt(w.sign_in());
    if (!c.failure_prefix.empty()) {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().starts_with(c.failure_prefix)) << outcome.error();
      EXPECT_TRUE(w.slots_empty());
    } else {
      EXPECT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(logged(capture, c.warning).size(), 1u);
    }
  }
}

TEST_F(AssemblyTask, AProcessKilledAfterTheOpenOrTheRepairLeavesFilesTheNextSignInAssembles) {
  for (const std::string step : {"storage", "pixelart"}) {
    SCOPED_TRACE(step);
    // The files as a kill at the end of the step leaves them: copied while
    // the connections are still open, the write-ahead log included.
    World killed(service().base_url());
    World next(service().base_url());
    std::filesystem::create_directories(next.account());
    killed.on_step = [&](std::string_view done) {
      if (done != step) return;
      for (const char* name : {"data.db", "data.db-wal", "data.db-shm"}) {
        std::error_code ec;
        std::filesystem::copy_file(killed.account() / name, next.account() / name, ec);
      }
    };
    ASSERT_TRUE(killed.attempt(killed.sign_in()));
    ASSERT_TRUE(std::filesystem::exists(next.account() / "data.db"));

    const auto outcome = next.attempt(next.sign_in());
    EXPECT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(next.query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // Nothing was taken for damage and moved aside.
    EXPECT_TRUE(std::ranges::none_of(std::filesystem::directory_iterator(next.account()), [](const auto& entry) {
      return entry.path().filename().string().find("corrupt") != std::string::npos;
    }));
  }
}

struct ServiceCase {
  std::string name;
  std::string method;
  std::string reply;
  std::optional<std::string> failure_prefix;  // none: the attempt succeeds
  std::string warning;                        // logged when it succeeds
};

TEST_F(AssemblyTask, WhatTheServiceAnswersDecidesBetweenAFailureAndADefault) {
  const std::vector<ServiceCase> cases{
      {"a 16-byte key", "sorvane.v1.EncryptionService/GetMyDek",
       R"({"message":{"dekBytes":")" + text::encode_base64(std::string(16, 'k')) + R"(","dekVersion":1}})",
       "KeyManager.on_login 失败: ", ""},
      {"no key service", "sorvane.v1.EncryptionService/GetMyDek", std::string(kUnavailable), "KeyManager.on_login 失败: ",
       ""},
      {"no preferences", "sorvane.v1.UserService/GetPreferences", R"({"message":{}})", std::nullopt,
       R"("message":"prefs_cache.refresh_from_server 失败，使用默认偏好","e":"EmptyPreferences")"},
      {"an interval ending before it starts", "sorvane.v1.UserService/ListAppSettings",
       R"({"message":{"blacklistIntervals":[{"bundleId":"a.exe","hiddenFrom":"2024-01-02T00:00:00Z",)"
       R"("hiddenUntil":"2024-01-01T00:00:00Z"}]}})",
       "首次加载隐藏区间失败，已阻止历史视图 fail-open: 服务端返回无效隐藏区间: hidden_until 必须晚于 hidden_from", ""},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service().reset());
    script_service();
    script(c.method, c.reply);
    logging::LogCapture capture;
    World w(service().base_url());
    const auto outcome = w.attempt(w.sign_in());
    if (c.failure_prefix) {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().starts_with(*c.failure_prefix)) << outcome.error();
      EXPECT_TRUE(w.slots_empty());
    } else {
      EXPECT_TRUE(outcome) << outcome.error();
      EXPECT_TRUE(capture.contains(c.warning));
    }
  }
}

}  // namespace
}  // namespace sorvane::assembly
