#pragma once
// The commands through the bridge, against the service double, in one
// process built as setup builds it. Every secret a test hands out is
// checked, after the test, to appear in no log line and nowhere in what the
// pages got.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "feature/auth/test_support.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"

namespace sorvane::auth::testing {

inline constexpr std::int64_t kNow = 1'700'000'000;  // the process's wall clock
inline constexpr std::string_view kUserA = "0b6bd7e0-1111-4aaa-8aaa-00000000000a";
inline constexpr std::string_view kUserB = "0b6bd7e0-2222-4bbb-8bbb-00000000000b";

inline std::string q(std::string_view text) { return test::json_quote(text); }

class AuthCommandsTest : public transport::testing::ServiceTest {
 protected:
  static void SetUpTestSuite() {
    ServiceTest::SetUpTestSuite();
    // The device name the sign-ins send.
    ::setenv("HOSTNAME", "test-host", 1);
    ::unsetenv("COMPUTERNAME");
  }

  void SetUp() override {
    ServiceTest::SetUp();
    start();
  }
  void TearDown() override {
    for (const std::string& line : p_->all_lines()) {
      for (const std::string& s : secrets_) EXPECT_EQ(line.find(s), std::string::npos) << "page line holds " << s;
    }
    p_.reset();
    for (const std::string& s : secrets_) EXPECT_FALSE(capture_.contains(s)) << "a log line holds " << s;
  }

  void start(AuthProcess::Options options = {}) {
    p_.reset();
    p_ = std::make_unique<AuthProcess>(machine_, service().base_url(), std::move(options));
  }

  // A text that must never show up outside the double.
  std::string secret(std::string text) {
    secrets_.push_back(text);
    return text;
  }
  // An access token of `user`, fresh on the process's clock.
  std::string access_for(std::string_view user, std::string_view tag = "a") {
    return secret(token::testing::jwt_at(user, kNow, kNow + 3600, tag));
  }

  static std::string user_json(std::string_view id, std::string_view email = "ada@example.com") {
    return R"({"id":)" + q(id) + R"(,"email":)" + q(email) +
           R"(,"displayName":"Ada","emailVerified":true,"avatarVersion":3})";
  }
  // A sign-in reply: tokens and user.
  static std::string session_reply(std::string_view access, std::string_view refresh, std::string_view user) {
    return R"({"message":{"accessToken":)" + q(access) + R"(,"refreshToken":)" + q(refresh) + R"(,"user":)" +
           std::string(user) + "}}";
  }
  static std::string error_reply(std::string_view code, std::string_view message, std::string_view reason = {}) {
    std::string out = R"({"error":{"code":)" + q(code) + R"(,"message":)" + q(message) + "}";
    if (!reason.empty()) out += R"(,"headers":{"Sorvane-Auth-Reason":)" + q(reason) + "}";
    return out + "}";
  }

  // Replies used in turn, then `fallback` for every later call.
  static void script_then(std::string_view method, std::string_view replies, std::string_view fallback) {
    auto done = service().control_post("script", R"({"method":)" + q(method) + R"(,"replies":)" + std::string(replies) +
                                                     R"(,"default":)" + std::string(fallback) + "}");
    ASSERT_TRUE(done) << done.error();
  }

  // Signs `user` in with a password; gives the pair.
  vault::TokenPair sign_in(std::string_view user = kUserA, std::string_view tag = "a") {
    vault::TokenPair pair{access_for(user, tag), secret("refresh-" + std::string(tag))};
    script("sorvane.v1.AuthService/Login", session_reply(pair.access, pair.refresh, user_json(user)));
    const std::string answer = p_->call("auth_login", R"({"args":{"identifier":"ada@example.com","password":)" +
                                                          q(secret("pw-" + std::string(tag))) + "}}");
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    p_->lines();
    return pair;
  }

  static const json::Value* request_field(const json::Value& record, std::string_view key) {
    const json::Value* request = record.find("request");
    return request ? request->find(key) : nullptr;
  }
  static std::string request_text(const json::Value& record, std::string_view key) {
    const json::Value* v = request_field(record, key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string("<absent>");
  }
  static bool has_authorization(const json::Value& record) {
    return record.find("headers")->find("authorization") != nullptr;
  }

  logging::LogCapture capture_;
  Machine machine_;
  std::unique_ptr<AuthProcess> p_;
  std::vector<std::string> secrets_;
};

}  // namespace sorvane::auth::testing
