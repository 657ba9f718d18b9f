// Sign-in, restart, sign-out and clearing an account's folder, as a person
// would go through them: in one process built as setup builds it, through
// the JSON-lines bridge, and the signed-out steps through the binary.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sorvane_process.hpp"
#include "feature/auth/test_support.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/json/text.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"

namespace sorvane::e2e {
namespace {

namespace stdfs = std::filesystem;
using auth::testing::AuthProcess;
using auth::testing::Machine;
using test::json_quote;

constexpr std::int64_t kNow = 1'700'000'000;
const std::string kU = "0b6bd7e0-3333-4ccc-8ccc-00000000000c";

const std::string kWrongPassword = "pw-wrong-1";
const std::string kRightPassword = "pw-right-7";
const std::string kWrongLine =
    R"({"id":1,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"ada@example.com","password":"pw-wrong-1"}}})";
const std::string kWrongAnswer =
    R"({"id":1,"err":{"code":"unauthenticated","message":"账号或密码错误","reason":"invalid_credentials","suspension":null}})";
const std::string kWrongReply =
    R"({"error":{"code":"unauthenticated","message":"账号或密码错误"},"headers":{"Sorvane-Auth-Reason":"invalid_credentials"}})";
const std::string kSuspendedReply =
    R"({"error":{"code":"permission_denied","message":"suspended","details":[{"type":"sorvane.v1.AccountSuspended",)"
    R"("value_json":{"endsAt":"2026-01-01T00:00:00.250Z","userMessage":" 违反社区规范 "}}]},)"
    R"("headers":{"Sorvane-Auth-Reason":"account_suspended"}})";
const std::string kSuspendedAnswer =
    R"({"id":2,"err":{"code":"permission_denied","message":"账号已暂停使用","reason":"account_suspended",)"
    R"("suspension":{"ends_at_ms":1767225600250,"user_message":"违反社区规范"}}})";

std::string user_json() {
  return R"({"id":)" + json_quote(kU) +
         R"(,"email":"ada@example.com","displayName":"Ada","emailVerified":true,"avatarVersion":3})";
}

class AuthScenario : public transport::testing::ServiceTest {
 protected:
  static void SetUpTestSuite() {
    ServiceTest::SetUpTestSuite();
    ::setenv("HOSTNAME", "e2e-host", 1);
    ::unsetenv("COMPUTERNAME");
  }

  static const json::Value* field(const json::Value& record, std::string_view key) {
    return record.find("request") ? record.find("request")->find(key) : nullptr;
  }
  static bool has_authorization(const json::Value& record) {
    return record.find("headers")->find("authorization") != nullptr;
  }
  std::size_t all_requests() {
    auto text = service().control_get("requests");
    EXPECT_TRUE(text);
    return json::parse(*text)->find("requests")->as_array().size();
  }
};

TEST_F(AuthScenario, SignInRestartSignOutAndClearInOneProcessThroughTheBridge) {
  logging::LogCapture capture;
  Machine machine;
  const std::string a1 = token::testing::jwt_at(kU, kNow, kNow + 3600, "A1");
  const std::string r1 = "R1-refresh-token";
  std::vector<std::string> output;
  auto p = std::make_unique<AuthProcess>(machine, service().base_url());

  // 1. An empty vault: the start-up sign-in finds nobody and asks nobody.
  const auth::CurrentUser nobody = p->start_up_sign_in();
  ASSERT_FALSE(nobody);
  EXPECT_EQ(std::get<token::TokenError>(nobody.error()).kind, token::TokenError::Kind::NoSession);
  EXPECT_EQ(all_requests(), 0u);

  // 2. A wrong password.
  script("sorvane.v1.AuthService/Login", "[" + kWrongReply + "," + kSuspendedReply + "," +
                                             R"({"message":{"accessToken":)" + json_quote(a1) +
                                             R"(,"refreshToken":)" + json_quote(r1) + R"(,"user":)" + user_json() +
                                             "}}]");
  p->send_line(kWrongLine);
  p->answer_of(1);
  EXPECT_EQ(p->lines(), std::vector<std::string>{kWrongAnswer});
  const auto device = p->vault()->vault_device_id();
  ASSERT_TRUE(device);
  EXPECT_EQ(machine.tokens_on_disk(), std::nullopt);
  json::Array logins = recorded("sorvane.v1.AuthService/Login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_FALSE(has_authorization(logins[0]));
  EXPECT_EQ(field(logins[0], "identifier")->as_string(), "ada@example.com");
  EXPECT_EQ(field(logins[0], "password")->as_string(), kWrongPassword);
  EXPECT_EQ(json::to_text(*field(logins[0], "device")),
            R"({"deviceId":)" + json_quote(device->to_string()) +
                R"(,"deviceName":"e2e-host","platform":"PLATFORM_DESKTOP_WINDOWS"})");
  // On the wire: the password in field 2, the device in 3, the identifier in 4.
  std::string padded(logins[0].find("body_base64")->as_string());
  while (!padded.empty() && padded.back() == '=') padded.pop_back();
  const std::string body = text::decode_base64_unpadded(padded, text::Base64Alphabet::standard).value_or("");
  ASSERT_GE(body.size(), 3u);
  EXPECT_EQ(body[0], '\x12');
  EXPECT_EQ(body[2 + kWrongPassword.size()], '\x1a');
  EXPECT_NE(body.find("\x22\x0f" "ada@example.com"), std::string::npos);

  // 3. A suspended account: nothing is committed.
  p->send_line(R"({"id":2,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"ada@example.com","password":"pw-wrong-1"}}})");
  p->answer_of(2);
  EXPECT_EQ(p->lines(), std::vector<std::string>{kSuspendedAnswer});
  EXPECT_EQ(p->tokens()->generation(), 0u);

  // 4. Signing in: announced first, then answered.
  p->send_line(R"({"id":3,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"ada@example.com","password":)" +
               json_quote(kRightPassword) + "}}}");
  p->answer_of(3);
  EXPECT_EQ(p->lines(),
            (std::vector<std::string>{
                R"({"event":"auth:logged_in","window":null,"payload":{"user_id":)" + json_quote(kU) + R"(,"auth_epoch":1}})",
                R"({"id":3,"ok":{"user":{"id":)" + json_quote(kU) +
                    R"(,"email":"ada@example.com","display_name":"Ada","email_verified":true,"avatar_version":3}}})"}));
  EXPECT_EQ(machine.tokens_on_disk(), (vault::TokenPair{a1, r1}));
  // What assembly makes of the sign-in: the account's folder.
  const stdfs::path account = machine.users() / kU;
  stdfs::create_directories(account / "screenshots");
  std::ofstream(account / "data.db") << "db";
  p->send_line(R"({"id":4,"window":"main","cmd":"account_closure_clear_local_data","args":{"args":{"user_id":)" +
               json_quote(kU) + "}}}");
  p->answer_of(4);
  EXPECT_EQ(p->lines(), std::vector<std::string>{
                            R"({"id":4,"err":{"code":"failed_precondition","message":"请先退出登录","reason":"signed_in","suspension":null}})"});

  // 5. A restart finds the stored sign-in and announces it unasked.
  for (std::string& line : p->all_lines()) output.push_back(std::move(line));
  p.reset();
  service().reset();
  script("sorvane.v1.UserService/GetMe", R"({"message":{"user":)" + user_json() + "}}");
  p = std::make_unique<AuthProcess>(machine, service().base_url());
  ASSERT_TRUE(p->start_up_sign_in());
  EXPECT_EQ(p->wait_lines(1), std::vector<std::string>{R"({"event":"auth:logged_in","window":null,"payload":{"user_id":)" +
                                                 json_quote(kU) + R"(,"auth_epoch":1}})"});
  const json::Array checks = recorded("sorvane.v1.UserService/GetMe");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].find("headers")->find("authorization")->as_string(), "Bearer " + a1);
  EXPECT_TRUE(recorded("sorvane.v1.AuthService/Login").empty());
  EXPECT_TRUE(recorded("sorvane.v1.AuthService/Refresh").empty());

  // 6. Signing out.
  script("sorvane.v1.AuthService/Logout", R"({"message":{"ok":true}})");
  p->send_line(R"({"id":5,"window":"main","cmd":"auth_logout","args":{}})");
  p->answer_of(5);
  EXPECT_EQ(p->lines(),
            (std::vector<std::string>{R"({"event":"auth:logged_out","window":null,"payload":{"reason":"explicit","auth_epoch":2}})",
                                      R"({"id":5,"ok":null})"}));
  const json::Array logouts = recorded("sorvane.v1.AuthService/Logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(field(logouts[0], "refreshToken")->as_string(), r1);
  EXPECT_FALSE(has_authorization(logouts[0]));
  EXPECT_EQ(machine.tokens_on_disk(), std::nullopt);
  EXPECT_EQ(p->vault()->vault_device_id(), device);
  p->send_line(R"({"id":6,"window":"main","cmd":"auth_get_me","args":{}})");
  p->answer_of(6);
  EXPECT_EQ(p->lines(), std::vector<std::string>{
                            R"({"id":6,"err":{"code":"unauthenticated","message":"未登录","reason":null,"suspension":null}})"});
  EXPECT_EQ(recorded("sorvane.v1.UserService/GetMe").size(), 1u);
  EXPECT_TRUE(stdfs::exists(account / "data.db"));

  // 7. Clearing: only the account's folder goes.
  const stdfs::path outside = machine.root / "outside";
  stdfs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  stdfs::create_directory_symlink(outside, account / "link-out");
  const stdfs::path other = machine.users() / "0b6bd7e0-4444-4ddd-8ddd-00000000000d";
  stdfs::create_directories(other);
  const stdfs::path config = *machine.folders().local_app_dir() / "config.toml";
  std::ofstream(config) << "[appearance]\n";
  const stdfs::path logs = machine.app_dir() / "logs";
  stdfs::create_directories(logs);
  std::ofstream(logs / "sorvane-client.log.2025-03-01") << "{}\n";
  std::string upper = kU;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto clear = [&](int id, const std::string& user_id) {
    p->send_line(R"({"id":)" + std::to_string(id) +
                 R"(,"window":"main","cmd":"account_closure_clear_local_data","args":{"args":{"user_id":)" +
                 json_quote(user_id) + "}}}");
    p->answer_of(id);
    return p->lines();
  };
  EXPECT_EQ(clear(7, "  " + upper + "  "), std::vector<std::string>{R"({"id":7,"ok":null})"});
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(account)));
  EXPECT_TRUE(stdfs::exists(outside / "keep.txt"));
  EXPECT_TRUE(stdfs::exists(other));
  EXPECT_TRUE(stdfs::exists(config));
  EXPECT_TRUE(stdfs::exists(logs / "sorvane-client.log.2025-03-01"));
  EXPECT_TRUE(stdfs::exists(machine.vault_path()));
  EXPECT_EQ(clear(8, kU), std::vector<std::string>{R"({"id":8,"ok":null})"});
  EXPECT_EQ(clear(9, "../x"), std::vector<std::string>{
                                  R"({"id":9,"err":{"code":"invalid_argument","message":"账号无效","reason":"invalid_user","suspension":null}})"});
  stdfs::rename(machine.users(), machine.root / "users-elsewhere");
  stdfs::create_directory_symlink(machine.root / "users-elsewhere", machine.users());
  EXPECT_EQ(clear(10, other.filename().string()),
            std::vector<std::string>{R"({"id":10,"err":{"code":"internal","message":"清除失败，请关闭其他 Sorvane 窗口后重试",)"
                                     R"("reason":"local_clear_failed","suspension":null}})"});
  EXPECT_TRUE(stdfs::exists(machine.root / "users-elsewhere" / other.filename()));

  // 8. The secrets went only to the double.
  for (std::string& line : p->all_lines()) output.push_back(std::move(line));
  p.reset();
  for (const std::string& secret : {kWrongPassword, kRightPassword, a1, r1}) {
    EXPECT_FALSE(capture.contains(secret)) << secret;
    for (const std::string& line : output) EXPECT_EQ(line.find(secret), std::string::npos) << secret;
  }
}

// Every command of sign-in and the account flows.
const char* const kCommands[] = {
    "auth_login", "auth_get_me", "auth_logout", "auth_wechat_qr_create", "auth_wechat_qr_poll",
    "auth_get_login_options", "auth_register", "auth_verify_email", "auth_resend_verification",
    "auth_change_password", "auth_request_password_reset", "auth_reset_password", "auth_list_devices",
    "auth_update_device_alias", "auth_remove_device", "auth_list_sessions", "auth_revoke_session",
    "auth_revoke_all_others", "auth_login_with_email_code", "auth_login_with_phone_code",
    "auth_request_email_login_code", "auth_request_phone_login_code", "account_closure_get",
    "account_closure_request", "account_closure_cancel", "account_closure_clear_local_data",
    "auth_start_email_bind", "auth_confirm_email_bind", "auth_send_phone_verification_code",
    "auth_get_phone_verification", "auth_verify_phone", "auth_request_phone_password_reset",
    "auth_reset_password_with_phone"};

std::string answer_with_id(const std::vector<std::string>& lines, int id) {
  const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) return line;
  }
  return "<no answer>";
}

// The signed-out steps through the binary.
TEST_F(AuthScenario, SignedOutStepsThroughTheBinary) {
  fs::testing::TempDir home;
  script("sorvane.v1.AuthService/Login", "[" + kWrongReply + "," + kSuspendedReply + "]");
  const EnvChanges env{
      {"SORVANE_API_ENDPOINT", service().base_url()}, {"HOSTNAME", "e2e-host"}, {"COMPUTERNAME", std::nullopt},
      {"SORVANE_LOG", "trace"}};
  std::string input = kWrongLine + "\n";
  input += R"({"id":2,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"ada@example.com","password":"pw-wrong-1"}}})"
           "\n";
  input += R"({"id":3,"window":"main","cmd":"auth_get_me","args":{}})"
           "\n";
  const Outcome run = run_sorvane(input, home.path(), env);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exit_code, 0);

  // The two sign-ins run side by side, so either may meet either scripted
  // reply first: compare the answers without their ids.
  auto body = [](const std::string& answer) { return answer.substr(answer.find(',')); };
  std::multiset<std::string> got{body(answer_with_id(run.lines, 1)), body(answer_with_id(run.lines, 2))};
  EXPECT_EQ(got, (std::multiset<std::string>{body(kWrongAnswer), body(kSuspendedAnswer)}));
  EXPECT_EQ(answer_with_id(run.lines, 3),
            R"({"id":3,"err":{"code":"unauthenticated","message":"未登录","reason":null,"suspension":null}})");
  for (const std::string& line : run.lines) EXPECT_FALSE(line.starts_with(R"({"event":"auth:logged_in")")) << line;
  const json::Array logins = recorded("sorvane.v1.AuthService/Login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_FALSE(has_authorization(logins[0]));
  EXPECT_EQ(field(logins[0], "device")->find("deviceName")->as_string(), "e2e-host");
  EXPECT_TRUE(recorded("sorvane.v1.UserService/GetMe").empty());

  // Every command of the flows is bound in the binary.
  std::string all;
  int id = 0;
  for (const char* command : kCommands) {
    all += R"({"id":)" + std::to_string(++id) + R"(,"cmd":")" + command + R"(","args":{"args":{}}})" + "\n";
  }
  const Outcome every = run_sorvane(all, home.path(), env);
  id = 0;
  for (const char* command : kCommands) {
    const std::string answer = answer_with_id(every.lines, ++id);
    EXPECT_NE(answer, "<no answer>") << command;
    EXPECT_EQ(answer.find("not found"), std::string::npos) << answer;
  }

  // The password went to the double only: not to the pages, the log or stderr.
  EXPECT_EQ(run.error_output.find(kWrongPassword), std::string::npos);
  for (const std::string& line : run.lines) EXPECT_EQ(line.find(kWrongPassword), std::string::npos);
  for (const auto& entry : stdfs::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != "logs") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(kWrongPassword), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace sorvane::e2e
