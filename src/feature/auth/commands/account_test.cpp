// The account commands: registration, verification, passwords, devices and
// sessions, login options, e-mail binding, the phone and the closure.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "feature/auth/commands/fixture.hpp"
#include "kernel/proto/codec.hpp"
#include "kernel/text/base64.hpp"
#include "sorvane/v1/account_closure_service.pb.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth::testing {
namespace {

constexpr std::string_view kInvalidResponse =
    R"(err:{"code":"invalid_response","message":"暂时无法确认操作结果，请稍后重试","reason":null,"suspension":null})";
constexpr std::string_view kNoSession =
    R"(err:{"code":"unauthenticated","message":"未登录","reason":null,"suspension":null})";

std::string method(std::string_view name) { return "sorvane.v1.AuthService/" + std::string(name); }

// A reply written by our own encoder, for values canonical JSON cannot carry.
template <class M>
std::string encoded(const M& message) {
  auto bytes = proto::encode(message);
  EXPECT_TRUE(bytes);
  const std::string raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return R"({"body_base64":")" + text::encode_base64(raw) + R"("})";
}

std::string invalid_args(std::string_view command, std::string_view detail) {
  return "err:\"invalid args `args` for command `" + std::string(command) + "`: " + std::string(detail) + "\"";
}

class AccountTest : public AuthCommandsTest {
 protected:
  // The request the double recorded last for a method, as canonical JSON.
  json::Value last_request(std::string_view name) {
    const json::Array all = recorded(method(name));
    EXPECT_FALSE(all.empty()) << name;
    return all.empty() ? json::Value() : all.back();
  }
  std::string request_json(std::string_view name) { return json::to_text(*last_request(name).find("request")); }
};

TEST_F(AccountTest, RegistrationAndVerificationPassTextsAsTyped) {
  sign_in();  // a session stays out of these calls
  script(method("Register"), R"([{"message":{"userId":"u-1","verificationRequired":true}},{"message":{}}])");
  EXPECT_EQ(p_->call("auth_register", R"({"args":{"email":" Ada@X.com ","password":"p","display":"x"}})"),
            R"(ok:{"user_id":"u-1","verification_required":true})");
  EXPECT_EQ(request_json("Register"), R"({"identifier":" Ada@X.com ","password":"p"})");
  EXPECT_FALSE(has_authorization(last_request("Register")));
  EXPECT_EQ(p_->call("auth_register", R"({"args":["",""]})"), R"(ok:{"user_id":"","verification_required":false})");
  EXPECT_EQ(request_json("Register"), "{}");

  script(method("VerifyEmail"), R"([{"message":{"ok":true}},{"message":{"ok":false}},{"message":{}}])");
  EXPECT_EQ(p_->call("auth_verify_email", R"({"args":{"token":"t"}})"), "ok:null");
  EXPECT_EQ(request_json("VerifyEmail"), R"({"token":"t"})");
  EXPECT_EQ(p_->call("auth_verify_email", R"({"args":{"email":"e","code":"1"}})"), "ok:null");
  EXPECT_EQ(request_json("VerifyEmail"), R"({"code":"1","email":"e"})");
  EXPECT_EQ(p_->call("auth_verify_email", R"({"args":{}})"), "ok:null");
  EXPECT_EQ(request_json("VerifyEmail"), "{}");
  EXPECT_FALSE(has_authorization(last_request("VerifyEmail")));

  script(method("ResendVerification"), R"({"message":{}})");
  EXPECT_EQ(p_->call("auth_resend_verification", R"({"args":{"email":"","userId":"x"}})"), "ok:null");
  EXPECT_EQ(request_json("ResendVerification"), "{}");

  script(method("Register"), error_reply("already_exists", "邮箱已注册", "email_taken"));
  EXPECT_EQ(p_->call("auth_register", R"({"args":{"email":"a","password":"b"}})"),
            R"(err:{"code":"already_exists","message":"邮箱已注册","reason":"email_taken","suspension":null})");
  EXPECT_EQ(recorded(method("VerifyEmail")).size(), 3u);
}

TEST_F(AccountTest, PasswordChangeNeedsTheSessionAndAConfirmation) {
  EXPECT_EQ(p_->call("auth_change_password", R"({"args":{"current_password":"a","new_password":"b"}})"), kNoSession);
  EXPECT_TRUE(recorded(method("ChangePassword")).empty());

  const vault::TokenPair pair = sign_in();
  const std::string current = secret("pw-current");
  const std::string next = secret("pw-next");
  const std::string args = R"({"args":{"current_password":)" + q(current) + R"(,"new_password":)" + q(next) + "}}";
  script(method("ChangePassword"), R"([{"message":{"ok":true}},{"message":{"ok":false}},{"message":{}}])");
  EXPECT_EQ(p_->call("auth_change_password", args), "ok:null");
  EXPECT_EQ(last_request("ChangePassword").find("headers")->find("authorization")->as_string(),
            "Bearer " + pair.access);
  EXPECT_EQ(p_->call("auth_change_password", R"({"args":["a",""]})"), kInvalidResponse);
  EXPECT_EQ(request_json("ChangePassword"), R"({"currentPassword":"a"})");
  EXPECT_EQ(p_->call("auth_change_password", args), kInvalidResponse);
  EXPECT_EQ(p_->tokens()->peek_token_pair(), pair);
  EXPECT_TRUE(p_->events().empty());
}

// A flow opened under one session never acts under another: when the token
// it waited for came with a session change, nothing is sent.
TEST_F(AccountTest, GuardedFlowsRefuseWhenTheSessionChangesWhileTheTokenIsObtained) {
  struct Flow {
    const char* command;
    const char* args;
    const char* rpc;
    const char* text;
  };
  const Flow flows[] = {
      {"auth_change_password", R"({"args":{"current_password":"a","new_password":"b"}})", "ChangePassword",
       "登录状态已变化，请在当前账号重新打开修改密码"},
      {"account_closure_get", "{}", "GetAccountClosure", "登录状态已变化，请重新打开注销账号"},
      {"account_closure_request", R"({"args":{"password":"p"}})", "RequestAccountClosure",
       "登录状态已变化，请重新打开注销账号"},
      {"account_closure_cancel", "{}", "CancelAccountClosure", "登录状态已变化，请重新打开注销账号"},
      {"auth_start_email_bind", R"({"args":{"email":"e","password":"p","current_password":true}})", "StartEmailBind",
       "登录状态已变化，请重新打开绑定邮箱"},
      {"auth_confirm_email_bind", R"({"args":{"email":"e","code":"1","current_email_code":""}})", "ConfirmEmailBind",
       "登录状态已变化，请重新打开绑定邮箱"},
      {"auth_send_phone_verification_code", R"({"args":{"phone":"1"}})", "SendPhoneVerificationCode",
       "登录状态已变化，请重新打开手机号验证"},
      {"auth_verify_phone", R"({"args":{"phone":"1","code":"2"}})", "VerifyPhone",
       "登录状态已变化，请重新打开手机号验证"},
  };
  int n = 0;
  for (const Flow& f : flows) {
    SCOPED_TRACE(f.command);
    service().reset();
    // Signed in, then past four fifths of the token's life: the flow renews
    // it first, and the service refuses the refresh token, which ends the
    // session.
    sign_in(kUserA, "aging" + std::to_string(++n));
    p_->clock()->advance(std::chrono::seconds(3000));
    script("sorvane.v1.AuthService/Refresh", error_reply("unauthenticated", "revoked"));
    EXPECT_EQ(p_->call(f.command, f.args), std::string(R"(err:{"code":"failed_precondition","message":")") + f.text +
                                               R"(","reason":"auth_session_changed","suspension":null})");
    const std::string rpc = std::string_view(f.rpc).starts_with("GetAccount") ||
                                    std::string_view(f.rpc).ends_with("AccountClosure")
                                ? "sorvane.v1.AccountClosureService/" + std::string(f.rpc)
                                : method(f.rpc);
    EXPECT_TRUE(recorded(rpc).empty());
    EXPECT_FALSE(p_->tokens()->peek_token_pair());
  }
}

TEST_F(AccountTest, ASignInWhileTheTokenIsRenewedStopsThePasswordChange) {
  sign_in(kUserA, "aging");
  p_->clock()->advance(std::chrono::seconds(3000));
  script("sorvane.v1.AuthService/Refresh",
         R"({"delay_ms":1500,"message":{"accessToken":)" + q(access_for(kUserA, "renewed")) +
             R"(,"refreshToken":"r2"}})");
  const int change = p_->send("auth_change_password", R"({"args":{"current_password":"a","new_password":"b"}})");
  ASSERT_EQ(recorded("sorvane.v1.AuthService/Refresh", 1).size(), 1u);
  sign_in(kUserB, "b");
  EXPECT_EQ(p_->answer_of(change),
            R"(err:{"code":"failed_precondition","message":"登录状态已变化，请在当前账号重新打开修改密码",)"
            R"("reason":"auth_session_changed","suspension":null})");
  EXPECT_TRUE(recorded(method("ChangePassword")).empty());
}

TEST_F(AccountTest, PasswordResetByMail) {
  script(method("RequestPasswordReset"), R"([{"message":{"accepted":true}},{"message":{}}])");
  EXPECT_EQ(p_->call("auth_request_password_reset", R"({"args":{"email":"a@x","extra":1}})"), "ok:null");
  EXPECT_EQ(p_->call("auth_request_password_reset", R"({"args":{"email":"a@x"}})"), kInvalidResponse);
  EXPECT_EQ(p_->call("auth_request_password_reset", R"({"args":{"email":null}})"),
            invalid_args("auth_request_password_reset", "invalid type: null, expected a string"));

  const std::string valid = secret(std::string(40, 'A') + "-_9");
  const std::string refused = R"(err:{"code":"invalid_argument","message":"重置链接无效或已过期，请重新申请",)"
                              R"("reason":"password_reset_token_invalid","suspension":null})";
  const std::string tokens[] = {
      secret(std::string(42, 'a')),
      secret(std::string(44, 'a')),
      secret(std::string(42, 'a') + "="),
      secret(std::string(42, 'a') + "+"),
      secret(std::string(42, 'a') + "/"),
      secret(std::string(41, 'a') + " b"),
      secret(" " + std::string(42, 'a')),
      secret(std::string(41, 'a') + "é"),
      "",
  };
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    EXPECT_EQ(p_->call("auth_reset_password", R"({"args":{"token":)" + q(token) + R"(,"new_password":"n"}})"),
              refused);
  }
  EXPECT_TRUE(recorded(method("ResetPassword")).empty());

  script(method("ResetPassword"), R"([{"message":{"ok":true}},{"message":{"ok":false}}])");
  EXPECT_EQ(p_->call("auth_reset_password", R"({"args":[)" + q(valid) + R"(,""]})"), "ok:null");
  EXPECT_EQ(request_json("ResetPassword"), R"({"token":)" + q(valid) + "}");
  EXPECT_EQ(p_->call("auth_reset_password", R"({"args":{"token":)" + q(valid) + R"(,"new_password":"n","x":1}})"),
            kInvalidResponse);
}

TEST_F(AccountTest, DevicesAndSessionsAsTheServiceHasThem) {
  EXPECT_EQ(p_->call("auth_list_devices"), kNoSession);
  sign_in();
  script(method("ListDevices"), R"([{"message":{}},{"message":{"devices":[)"
                                R"({"deviceId":"d1","deviceName":"PC","reportedName":"pc","platform":"PLATFORM_WEB",)"
                                R"("firstSeenAt":"1970-01-01T00:00:00Z","lastSeenAt":"1970-01-01T00:00:00.500Z",)"
                                R"("isCurrent":true,"alias":""},)"
                                R"({"deviceId":"d2","platform":5,"removed":true,"lastSeenAt":"1970-01-01T00:00:00.000001500Z"},)"
                                R"({"deviceId":"d3","platform":-1,"alias":"Work"}]}}])");
  EXPECT_EQ(p_->call("auth_list_devices"), "ok:[]");
  EXPECT_EQ(p_->call("auth_list_devices"),
            R"(ok:[{"device_id":"d1","device_name":"PC","reported_name":"pc","platform":"PLATFORM_WEB",)"
            R"("first_seen_at":"1970-01-01T00:00:00+00:00","last_seen_at":"1970-01-01T00:00:00.500+00:00",)"
            R"("is_current":true,"alias":"","removed":false},)"
            R"({"device_id":"d2","device_name":"","reported_name":"","platform":"PLATFORM_UNSPECIFIED",)"
            R"("first_seen_at":null,"last_seen_at":"1970-01-01T00:00:00.000001500+00:00","is_current":false,)"
            R"("alias":null,"removed":true},)"
            R"({"device_id":"d3","device_name":"","reported_name":"","platform":"PLATFORM_UNSPECIFIED",)"
            R"("first_seen_at":null,"last_seen_at":null,"is_current":false,"alias":"Work","removed":false}])");

  script(method("UpdateDeviceAlias"), R"([{"message":{"device":{"deviceId":"d9","platform":"PLATFORM_DESKTOP_MACOS"}}},{"message":{}}])");
  EXPECT_EQ(p_->call("auth_update_device_alias", R"({"args":{"device_id":"d1","alias":"","x":1}})"),
            R"(ok:{"device_id":"d9","device_name":"","reported_name":"","platform":"PLATFORM_DESKTOP_MACOS",)"
            R"("first_seen_at":null,"last_seen_at":null,"is_current":false,"alias":null,"removed":false})");
  EXPECT_EQ(request_json("UpdateDeviceAlias"), R"({"deviceId":"d1"})");
  EXPECT_EQ(p_->call("auth_update_device_alias", R"({"args":["d1","Home"]})"),
            R"(err:{"code":"internal","message":"UpdateDeviceAlias response missing device","reason":null,"suspension":null})");

  script(method("RemoveDevice"), R"({"message":{}})");
  EXPECT_EQ(p_->call("auth_remove_device", R"({"args":{"device_id":"d1","x":1}})"),
            invalid_args("auth_remove_device", "unknown field `x`, expected `device_id`"));
  EXPECT_EQ(p_->call("auth_remove_device", R"({"args":["d1"]})"), "ok:null");
  EXPECT_TRUE(p_->tokens()->peek_token_pair());

  script(method("ListSessions"),
         R"({"message":{"sessions":[{"sessionId":"s1","deviceName":"PC","platform":"PLATFORM_DESKTOP_WINDOWS",)"
         R"("firstSeenAt":"2025-01-01T00:00:00Z","firstSeenCity":"Hangzhou","lastActiveAt":"2025-01-02T00:00:00Z",)"
         R"("isCurrent":true,"deviceId":"d1"},{"sessionId":"s2","platform":7}]}})");
  EXPECT_EQ(p_->call("auth_list_sessions"),
            R"(ok:[{"session_id":"s1","device_id":"d1","device_name":"PC","platform":"PLATFORM_DESKTOP_WINDOWS",)"
            R"("is_current":true},{"session_id":"s2","device_id":"","device_name":"","platform":"PLATFORM_UNSPECIFIED",)"
            R"("is_current":false}])");
  script(method("RevokeSession"), R"({"message":{"ok":false}})");
  EXPECT_EQ(p_->call("auth_revoke_session", R"({"args":{"session_id":"","x":1}})"), "ok:null");
  EXPECT_EQ(request_json("RevokeSession"), "{}");
  script(method("RevokeAllOtherSessions"), R"({"message":{}})");
  EXPECT_EQ(p_->call("auth_revoke_all_others"), "ok:null");
  EXPECT_TRUE(p_->tokens()->peek_token_pair());
}

TEST_F(AccountTest, LoginOptionsNeverFail) {
  script(method("GetLoginOptions"),
         R"([{"drop":{}},{"error":{"code":"permission_denied","message":"m"}},{"message":{"phoneCodeLoginEnabled":true}}])");
  const std::string off = R"(ok:{"wechat_qr_login_enabled":false,"phone_code_login_enabled":false,)"
                          R"("email_code_login_enabled":false,"phone_code_login_international":false})";
  EXPECT_EQ(p_->call("auth_get_login_options"), off);
  EXPECT_EQ(p_->call("auth_get_login_options"), off);
  sign_in();
  EXPECT_EQ(p_->call("auth_get_login_options"),
            R"(ok:{"wechat_qr_login_enabled":false,"phone_code_login_enabled":true,)"
            R"("email_code_login_enabled":false,"phone_code_login_international":false})");
  EXPECT_FALSE(has_authorization(last_request("GetLoginOptions")));
}

TEST_F(AccountTest, EmailBinding) {
  const vault::TokenPair pair = sign_in();
  script(method("StartEmailBind"), R"([{"message":{"expiresAt":"2023-11-14T22:13:20.500Z","resendAfterSeconds":-5}},)"
                                   R"({"message":{"resendAfterSeconds":60}}])");
  EXPECT_EQ(p_->call("auth_start_email_bind", R"({"args":{"email":"e@x","password":"p","current_password":true}})"),
            R"(ok:{"expires_at":"2023-11-14T22:13:20.500+00:00","resend_after_seconds":0})");
  EXPECT_EQ(request_json("StartEmailBind"), R"({"currentPassword":true,"email":"e@x","password":"p"})");
  EXPECT_EQ(last_request("StartEmailBind").find("headers")->find("authorization")->as_string(), "Bearer " + pair.access);
  EXPECT_EQ(p_->call("auth_start_email_bind", R"({"args":["e@x","",false]})"),
            R"(ok:{"expires_at":null,"resend_after_seconds":60})");
  EXPECT_EQ(request_json("StartEmailBind"), R"({"email":"e@x"})");
  // A leap second's nanoseconds outside the last second of a minute.
  v1::StartEmailBindResponse odd;
  odd.expires_at = proto::Timestamp{1'700'000'000, 1'500'000'000};
  script(method("StartEmailBind"), encoded(odd));
  EXPECT_EQ(p_->call("auth_start_email_bind", R"({"args":{"email":"e","password":"p","current_password":false}})"),
            R"(ok:{"expires_at":null,"resend_after_seconds":0})");
  EXPECT_EQ(p_->call("auth_start_email_bind", R"({"args":{"email":"e","password":"p","current_password":"true"}})"),
            invalid_args("auth_start_email_bind", "invalid type: string \\\"true\\\", expected a boolean"));
  EXPECT_EQ(p_->call("auth_start_email_bind",
                     R"({"args":{"email":"e","password":"p","current_password":true,"code":"1"}})"),
            invalid_args("auth_start_email_bind",
                         "unknown field `code`, expected one of `email`, `password`, `current_password`"));

  const std::string unconfirmed = R"(err:{"code":"invalid_response","message":"暂时无法确认绑定结果，请稍后重试",)"
                                  R"("reason":null,"suspension":null})";
  struct Case {
    std::string reply;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"message":{"user":{"id":")" + std::string(kUserA) +
           R"(","email":"new@x","displayName":"Ada","emailVerified":true,"avatarVersion":2}}})",
       R"(ok:{"id":")" + std::string(kUserA) +
           R"(","email":"new@x","display_name":"Ada","email_verified":true,"avatar_version":2})"},
      {R"({"message":{}})", unconfirmed},
      {R"({"message":{"user":{"id":")" + std::string(kUserA) + R"(","email":"   ","emailVerified":true}}})",
       unconfirmed},
      {R"({"message":{"user":{"id":")" + std::string(kUserA) + R"(","email":"n@x"}}})", unconfirmed},
      {R"({"message":{"user":{"id":")" + std::string(kUserB) + R"(","email":"n@x","emailVerified":true}}})",
       unconfirmed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    script(method("ConfirmEmailBind"), c.reply);
    EXPECT_EQ(p_->call("auth_confirm_email_bind", R"({"args":{"email":"n@x","code":"1","current_email_code":""}})"),
              c.answer);
  }
  EXPECT_EQ(request_json("ConfirmEmailBind"), R"({"code":"1","email":"n@x"})");
}

TEST_F(AccountTest, ThePhone) {
  sign_in();
  script(method("GetPhoneVerification"),
         R"([{"message":{}},)"
         R"({"message":{"verification":{"verified":false,"maskedPhone":"138****0000","verifiedAt":"2025-01-01T00:00:00Z"},)"
         R"("smsAvailable":false,"internationalAvailable":true}},)"
         R"({"message":{"verification":{"verified":true},"smsAvailable":true,"internationalAvailable":true}},)"
         R"({"message":{"verification":{"verified":true,"maskedPhone":"138****0000","verifiedAt":"1970-01-01T00:00:00.500Z"},"smsAvailable":true}}])");
  const std::string unverified = R"({"verified":false,"masked_phone":null,"verified_at":null})";
  EXPECT_EQ(p_->call("auth_get_phone_verification"), "ok:{\"verification\":" + unverified +
                                                         R"(,"sms_available":false,"international_available":false})");
  EXPECT_EQ(p_->call("auth_get_phone_verification"), "ok:{\"verification\":" + unverified +
                                                         R"(,"sms_available":false,"international_available":false})");
  EXPECT_EQ(p_->call("auth_get_phone_verification"),
            R"(ok:{"verification":{"verified":true,"masked_phone":null,"verified_at":null},"sms_available":true,)"
            R"("international_available":true})");
  EXPECT_EQ(p_->call("auth_get_phone_verification"),
            R"(ok:{"verification":{"verified":true,"masked_phone":"138****0000","verified_at":)"
            R"("1970-01-01T00:00:00.500+00:00"},"sms_available":true,"international_available":false})");

  const std::string code = secret("552901");
  script(method("SendPhoneVerificationCode"), R"({"message":{"resendAfterSeconds":0}})");
  EXPECT_EQ(p_->call("auth_send_phone_verification_code", R"({"args":{"phone":"+86 138 0000"}})"),
            R"(ok:{"expires_at":null,"resend_after_seconds":0})");
  EXPECT_EQ(request_json("SendPhoneVerificationCode"), R"({"phone":"+86 138 0000"})");
  EXPECT_EQ(p_->call("auth_send_phone_verification_code", R"({"args":{"phone":"1","code":"2"}})"),
            invalid_args("auth_send_phone_verification_code", "unknown field `code`, expected `phone`"));

  script(method("VerifyPhone"), R"([{"message":{}},{"message":{"verification":{"maskedPhone":"1"}}},)"
                                R"({"message":{"verification":{"verified":true,"maskedPhone":"138****0000"}}}])");
  const std::string args = R"({"args":{"phone":"138","code":)" + q(code) + "}}";
  const std::string unconfirmed = R"(err:{"code":"invalid_response","message":"暂时无法确认验证结果，请稍后重试",)"
                                  R"("reason":null,"suspension":null})";
  EXPECT_EQ(p_->call("auth_verify_phone", args), unconfirmed);
  EXPECT_EQ(p_->call("auth_verify_phone", args), unconfirmed);
  EXPECT_EQ(p_->call("auth_verify_phone", args),
            R"(ok:{"verified":true,"masked_phone":"138****0000","verified_at":null})");

  // Without a session, and without the token while one is held.
  script(method("RequestPhonePasswordReset"),
         R"([{"message":{"accepted":true,"resendAfterSeconds":-5}},{"message":{"resendAfterSeconds":60}}])");
  EXPECT_EQ(p_->call("auth_request_phone_password_reset", R"({"args":["138"]})"), R"(ok:{"resend_after_seconds":0})");
  EXPECT_FALSE(has_authorization(last_request("RequestPhonePasswordReset")));
  EXPECT_EQ(p_->call("auth_request_phone_password_reset", R"({"args":{"phone":"138"}})"), kInvalidResponse);

  const std::string password = secret("pw-by-phone");
  script(method("ResetPasswordWithPhone"), R"([{"message":{"ok":true}},{"message":{}}])");
  EXPECT_EQ(p_->call("auth_reset_password_with_phone",
                     R"({"args":{"phone":"138","code":)" + q(code) + R"(,"new_password":)" + q(password) + "}}"),
            "ok:null");
  EXPECT_FALSE(has_authorization(last_request("ResetPasswordWithPhone")));
  EXPECT_EQ(p_->call("auth_reset_password_with_phone", R"({"args":["138","1",""]})"), kInvalidResponse);
  EXPECT_EQ(request_json("ResetPasswordWithPhone"), R"({"code":"1","phone":"138"})");
  EXPECT_TRUE(p_->tokens()->peek_token_pair());
}

TEST_F(AccountTest, ClosureState) {
  sign_in();
  const std::string unknown = R"(err:{"code":"invalid_response","message":"暂时无法确认注销状态，请稍后重试",)"
                              R"("reason":null,"suspension":null})";
  v1::GetAccountClosureResponse odd;
  odd.status.emplace();
  odd.status->pending = true;
  odd.status->effective_at = proto::Timestamp{1'700'000'000, 2'000'000'000};
  struct Case {
    std::string reply;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"message":{}})", unknown},
      {R"({"message":{"status":{"pending":false,"requestedAt":"2025-03-01T08:00:00Z","effectiveAt":"2025-03-15T08:00:00Z",)"
       R"("passwordRequired":true}}})",
       R"(ok:{"pending":false,"requested_at":null,"effective_at":null,"password_required":true})"},
      {R"({"message":{"status":{"pending":true}}})", unknown},
      {encoded(odd), unknown},
      {R"({"message":{"status":{"pending":true,"effectiveAt":"2025-03-01T08:00:00.250Z"}}})",
       R"(ok:{"pending":true,"requested_at":null,"effective_at":"2025-03-01T08:00:00.250+00:00","password_required":false})"},
      {R"({"message":{"status":{"pending":true,"requestedAt":"2025-03-01T08:00:00Z","effectiveAt":"2025-03-15T08:00:00.123456Z"}}})",
       R"(ok:{"pending":true,"requested_at":"2025-03-01T08:00:00+00:00","effective_at":"2025-03-15T08:00:00.123456+00:00",)"
       R"("password_required":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    script("sorvane.v1.AccountClosureService/GetAccountClosure", c.reply);
    EXPECT_EQ(p_->call("account_closure_get"), c.answer);
  }

  script("sorvane.v1.AccountClosureService/RequestAccountClosure", R"({"message":{"status":{"pending":true,)"
                                                                   R"("effectiveAt":"2025-03-15T08:00:00Z"}}})");
  EXPECT_EQ(p_->call("account_closure_request", R"({"args":{"password":""}})"),
            R"(ok:{"pending":true,"requested_at":null,"effective_at":"2025-03-15T08:00:00+00:00","password_required":false})");
  const json::Array requests = recorded("sorvane.v1.AccountClosureService/RequestAccountClosure");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::to_text(*requests[0].find("request")), "{}");
  EXPECT_EQ(p_->call("account_closure_request", R"({"args":{"password":"p","reason":"x"}})"),
            invalid_args("account_closure_request", "unknown field `reason`, expected `password`"));

  script("sorvane.v1.AccountClosureService/CancelAccountClosure", R"({"message":{"status":{"pending":false}}})");
  EXPECT_EQ(p_->call("account_closure_cancel"),
            R"(ok:{"pending":false,"requested_at":null,"effective_at":null,"password_required":false})");
  EXPECT_TRUE(p_->tokens()->peek_token_pair());
}

TEST_F(AccountTest, ClearingAnAccountsLocalData) {
  namespace stdfs = std::filesystem;
  const stdfs::path a = machine_.users() / std::string(kUserA);
  const stdfs::path b = machine_.users() / std::string(kUserB);
  stdfs::create_directories(a / "screenshots");
  stdfs::create_directories(b);
  std::ofstream(a / "data.db") << "db";
  std::string upper(kUserA);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto clear = [&](std::string_view id) { return p_->call("account_closure_clear_local_data",
                                                          R"({"args":{"user_id":)" + q(id) + "}}"); };
  const std::string invalid = R"(err:{"code":"invalid_argument","message":"账号无效","reason":"invalid_user","suspension":null})";
  const std::string signed_in = R"(err:{"code":"failed_precondition","message":"请先退出登录","reason":"signed_in","suspension":null})";

  for (std::string_view id : {"../x", "", "not-a-uuid", "0b6bd7e0"}) EXPECT_EQ(clear(id), invalid) << id;

  // While signed in: refused for any account, a malformed id still first.
  sign_in(kUserA);
  EXPECT_EQ(clear(kUserB), signed_in);
  EXPECT_EQ(clear("../x"), invalid);
  p_->tokens()->set_token_pair(std::nullopt);
  ASSERT_TRUE(p_->vault()->vault_clear_tokens());

  // Signed out, but the session's runtime is still installed.
  auto& leases = p_->leases();
  const auto write = leases.begin_identity_write(leases.begin_session_transition());
  ASSERT_TRUE(write);
  ASSERT_TRUE(leases.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch));
  ASSERT_TRUE(leases.publish_runtime_lease(p_->shell(), write->auth_epoch, kUserA));
  EXPECT_EQ(clear(kUserA), signed_in);
  leases.close_session_scope();
  EXPECT_TRUE(stdfs::exists(a / "data.db"));

  // Written any way the parser takes, the id names its canonical folder.
  EXPECT_EQ(clear("  " + upper + "  "), "ok:null");
  EXPECT_FALSE(stdfs::exists(a));
  EXPECT_TRUE(stdfs::exists(b));
  EXPECT_EQ(clear(kUserA), "ok:null");

  // A "users" that is a link is neither followed nor removed.
  stdfs::rename(machine_.users(), machine_.root / "elsewhere");
  stdfs::create_directory_symlink(machine_.root / "elsewhere", machine_.users());
  EXPECT_EQ(clear(kUserB), R"(err:{"code":"internal","message":"清除失败，请关闭其他 Sorvane 窗口后重试",)"
                           R"("reason":"local_clear_failed","suspension":null})");
  EXPECT_TRUE(stdfs::exists(machine_.root / "elsewhere" / std::string(kUserB)));
  EXPECT_TRUE(capture_.contains("local account data not cleared"));
  EXPECT_TRUE(capture_.contains("users directory is not a plain directory"));

  // Nowhere to look.
  platform::KnownFolders none = machine_.folders();
  none.local_app_data.reset();
  start({.folders = none});
  EXPECT_EQ(clear(kUserB), R"(err:{"code":"unavailable","message":"找不到本机数据目录","reason":"no_app_data_root","suspension":null})");
}

}  // namespace
}  // namespace sorvane::auth::testing
