// Sign-in with a password, a code or a QR ticket, as the pages invoke it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/listeners/auth_listeners.hpp"

#include "feature/auth/commands/fixture.hpp"
#include "kernel/text/base64.hpp"

namespace sorvane::auth::testing {
namespace {

constexpr std::string_view kLogin = "sorvane.v1.AuthService/Login";
constexpr std::string_view kInvalidResponse =
    R"(err:{"code":"invalid_response","message":"暂时无法确认操作结果，请稍后重试","reason":null,"suspension":null})";

std::string user_answer(std::string_view id) {
  return R"({"id":)" + q(id) +
         R"(,"email":"ada@example.com","display_name":"Ada","email_verified":true,"avatar_version":3})";
}
std::string logged_in_event(std::string_view id, std::uint64_t epoch) {
  return R"({"event":"auth:logged_in","window":null,"payload":{"user_id":)" + q(id) +
         R"(,"auth_epoch":)" + std::to_string(epoch) + "}}";
}

using SignInTest = AuthCommandsTest;

TEST_F(SignInTest, APasswordSignInCommitsAnnouncesThenAnswers) {
  const std::string access = access_for(kUserA);
  const std::string refresh = secret("refresh-1");
  const std::string password = secret("pw-right-1");
  script(kLogin, session_reply(access, refresh, user_json(kUserA)));

  EXPECT_EQ(p_->call("auth_login", R"({"args":{"identifier":"ada@example.com","password":)" + q(password) + "}}"),
            R"(ok:{"user":)" + user_answer(kUserA) + "}");
  const std::vector<std::string> lines = p_->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], logged_in_event(kUserA, 1));
  EXPECT_EQ(p_->auth_epoch(), 1u);
  EXPECT_EQ(machine_.tokens_on_disk(), (vault::TokenPair{access, refresh}));

  const json::Array requests = recorded(kLogin);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(has_authorization(requests[0]));
  EXPECT_EQ(request_text(requests[0], "identifier"), "ada@example.com");
  EXPECT_EQ(request_text(requests[0], "password"), password);
  EXPECT_EQ(request_field(requests[0], "email"), nullptr);
  const json::Value* device = request_field(requests[0], "device");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->find("deviceId")->as_string(), p_->vault()->vault_device_id()->to_string());
  EXPECT_EQ(device->find("deviceName")->as_string(), "test-host");
  EXPECT_EQ(device->find("platform")->as_string(), "PLATFORM_DESKTOP_WINDOWS");
}

// Two sign-ins at once both commit, one after the other; each announces its
// own epoch and the later pair is the session's.
TEST_F(SignInTest, ConcurrentSignInsCommitInTurnAndTheLaterWins) {
  const vault::TokenPair a{access_for(kUserA, "a"), secret("refresh-a")};
  const vault::TokenPair b{access_for(kUserB, "b"), secret("refresh-b")};
  script(kLogin, "[" + session_reply(a.access, a.refresh, user_json(kUserA)) + "," +
                     session_reply(b.access, b.refresh, user_json(kUserB)) + "]");
  const int first = p_->send("auth_login", R"({"args":{"identifier":"a","password":"x"}})");
  const int second = p_->send("auth_login", R"({"args":{"identifier":"b","password":"y"}})");
  EXPECT_TRUE(p_->answer_of(first).starts_with("ok:"));
  EXPECT_TRUE(p_->answer_of(second).starts_with("ok:"));
  const std::vector<std::string> events = p_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(p_->auth_epoch(), 2u);
  // The event that carries epoch 2 names the pair the session kept.
  const auto kept = p_->tokens()->peek_token_pair();
  ASSERT_TRUE(kept);
  const std::string_view kept_user = kept->access == a.access ? kUserA : kUserB;
  EXPECT_TRUE(events[0] == logged_in_event(kept_user, 2) || events[1] == logged_in_event(kept_user, 2));
  EXPECT_EQ(machine_.tokens_on_disk(), kept);
}

// The listener that starts assembly drops an announcement a later sign-in
// has overtaken: held back until the second sign-in is committed, the
// first one's event arrives stale.
TEST_F(SignInTest, TheListenerDropsTheOvertakenSignIn) {
  const vault::TokenPair a{access_for(kUserA, "a"), secret("refresh-a")};
  const vault::TokenPair b{access_for(kUserB, "b"), secret("refresh-b")};
  script(kLogin, "[" + session_reply(a.access, a.refresh, user_json(kUserA)) + "," +
                     session_reply(b.access, b.refresh, user_json(kUserB)) + "]");

  std::mutex mutex;
  std::condition_variable cv;
  bool first_held = false;
  bool second_seen = false;
  std::vector<std::string> assembled;
  // Registered first, so it hears each event before the real listener.
  p_->shell().listen("auth:logged_in", [&](const json::Value& payload) {
    std::unique_lock lock(mutex);
    if (payload.find("auth_epoch")->as_u64() == 1) {
      first_held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return second_seen; });
    } else {
      second_seen = true;
      cv.notify_all();
    }
  });
  session::SessionRuntimeHooks runtime_hooks;
  runtime_hooks.post_login_assembly = [&](platform::Shell&, session::LoggedInPayload payload) -> boost::asio::awaitable<void> {
    std::lock_guard lock(mutex);
    assembled.push_back(payload.user_id);
    cv.notify_all();
    co_return;
  };
  runtime_hooks.logout_task = [](platform::Shell&, std::uint64_t, bool) -> boost::asio::awaitable<void> { co_return; };
  session::register_auth_listeners(p_->shell(), p_->leases().lifecycle(), runtime_hooks);

  const int first = p_->send("auth_login", R"({"args":{"identifier":"a","password":"x"}})");
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return first_held; });
  }
  const int second = p_->send("auth_login", R"({"args":{"identifier":"b","password":"y"}})");
  EXPECT_TRUE(p_->answer_of(first).starts_with("ok:"));
  EXPECT_TRUE(p_->answer_of(second).starts_with("ok:"));
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return !assembled.empty(); });
    EXPECT_EQ(assembled, std::vector<std::string>{std::string(kUserB)});
  }
  EXPECT_EQ(p_->tokens()->peek_token_pair(), b);
  EXPECT_EQ(machine_.tokens_on_disk(), b);
  EXPECT_TRUE(capture_.contains("忽略已过期的登录装配事件"));
}

// Every reply that signs someone in is checked before anything is
// committed: both tokens, and a user whose id is a UUID and the access
// token's subject.
TEST_F(SignInTest, ASignInReplyThatCannotBeTrustedCommitsNothing) {
  struct Command {
    const char* name;
    const char* method;
    const char* args;
    bool qr;
  };
  const Command commands[] = {
      {"auth_login", "Login", R"({"args":{"identifier":"i","password":"p"}})", false},
      {"auth_login_with_email_code", "LoginWithEmailCode", R"({"args":{"email":"e","code":"1"}})", false},
      {"auth_login_with_phone_code", "LoginWithPhoneCode", R"({"args":{"phone":"p","code":"1"}})", false},
      {"auth_wechat_qr_poll", "WechatQrPoll", R"({"args":{"ticket":"t","confirm_code":""}})", true},
  };
  const std::string access = access_for(kUserA);
  const std::string refresh = secret("refresh-1");
  struct Reply {
    const char* what;
    std::string access;
    std::string refresh;
    std::string user;  // empty: none
    bool accepted;
  };
  const Reply replies[] = {
      {"no user", access, refresh, "", false},
      {"an id that is no UUID", access, refresh, user_json("ada"), false},
      {"another user than the token's", access, refresh, user_json(kUserB), false},
      {"an empty access token", "", refresh, user_json(kUserA), false},
      {"an empty refresh token", access, "", user_json(kUserA), false},
      {"a token without a readable subject", secret("opaque-access"), refresh, user_json(kUserA), true},
  };
  for (const Command& c : commands) {
    for (const Reply& r : replies) {
      SCOPED_TRACE(std::string(c.name) + ", " + r.what);
      std::string message = R"({"accessToken":)" + q(r.access) + R"(,"refreshToken":)" + q(r.refresh);
      if (!r.user.empty()) message += R"(,"user":)" + r.user;
      if (c.qr) message += R"(,"status":"WECHAT_LOGIN_STATUS_AUTHORIZED")";
      script(std::string("sorvane.v1.AuthService/") + c.method, R"({"message":)" + message + "}}");
      const std::uint64_t generation = p_->tokens()->generation();
      const std::string answer = p_->call(c.name, c.args);
      if (!r.accepted) {
        EXPECT_EQ(answer, kInvalidResponse);
        EXPECT_TRUE(p_->events().empty());
        EXPECT_EQ(p_->tokens()->generation(), generation);
        EXPECT_EQ(machine_.tokens_on_disk(), std::nullopt);
        continue;
      }
      EXPECT_TRUE(answer.starts_with("ok:")) << answer;
      EXPECT_EQ(p_->events(), std::vector<std::string>{logged_in_event(kUserA, p_->auth_epoch())});
      // Back to signed out for the next case.
      p_->tokens()->set_token_pair(std::nullopt);
      ASSERT_TRUE(p_->vault()->vault_clear_tokens());
    }
  }
}

TEST_F(SignInTest, RefusalsReachThePageWithTheirSuspension) {
  const std::string long_message = "\\u0007" + std::string(201, 'x');
  struct Case {
    const char* what;
    std::string reply;
    std::string answer;
  };
  const Case cases[] = {
      {"wrong password", error_reply("unauthenticated", "账号或密码错误", "invalid_credentials"),
       R"(err:{"code":"unauthenticated","message":"账号或密码错误","reason":"invalid_credentials","suspension":null})"},
      {"suspended",
       R"({"error":{"code":"permission_denied","message":"suspended","details":[{"type":"sorvane.v1.AccountSuspended",)"
       R"("value_json":{"endsAt":"2026-01-01T00:00:00.250Z","userMessage":" 违反社区规范 "}}]},)"
       R"("headers":{"Sorvane-Auth-Reason":"account_suspended"}})",
       R"(err:{"code":"permission_denied","message":"账号已暂停使用","reason":"account_suspended",)"
       R"("suspension":{"ends_at_ms":1767225600250,"user_message":"违反社区规范"}})"},
      {"suspended without a detail", error_reply("permission_denied", "suspended", "account_suspended"),
       R"(err:{"code":"permission_denied","message":"账号已暂停使用","reason":"account_suspended",)"
       R"("suspension":{"ends_at_ms":null,"user_message":null}})"},
      {"an unreadable detail",
       R"({"error":{"code":"permission_denied","message":"m","details":[{"type":"sorvane.v1.AccountSuspended",)"
       R"("value":"////"}]},"headers":{"Sorvane-Auth-Reason":"account_suspended"}})",
       R"(err:{"code":"permission_denied","message":"账号已暂停使用","reason":"account_suspended",)"
       R"("suspension":{"ends_at_ms":null,"user_message":null}})"},
      {"a long message with control characters",
       R"({"error":{"code":"permission_denied","message":"m","details":[{"type":"sorvane.v1.AccountSuspended",)"
       R"("value_json":{"userMessage":")" + long_message + R"("}}]},"headers":{"Sorvane-Auth-Reason":"account_suspended"}})",
       R"(err:{"code":"permission_denied","message":"账号已暂停使用","reason":"account_suspended",)"
       R"("suspension":{"ends_at_ms":null,"user_message":")" + std::string(200, 'x') + R"("}})"},
      {"a reason that differs in case", error_reply("permission_denied", "blocked", "Account_Suspended"),
       R"(err:{"code":"permission_denied","message":"blocked","reason":"Account_Suspended","suspension":null})"},
      {"a code the client does not name", error_reply("not_found", "no such account"),
       R"(err:{"code":"unknown","message":"no such account","reason":null,"suspension":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script(kLogin, c.reply);
    EXPECT_EQ(p_->call("auth_login", R"({"args":{"identifier":"ada@example.com","password":"pw-wrong-1"}})"), c.answer);
    EXPECT_TRUE(p_->events().empty());
    EXPECT_EQ(p_->tokens()->generation(), 0u);
  }
  EXPECT_EQ(machine_.tokens_on_disk(), std::nullopt);
}

TEST_F(SignInTest, NetworkFailuresAreUnknownWithTheirDetail) {
  struct Case {
    const char* what;
    std::string reply;
  };
  script(kLogin, R"({"body_base64":"CgE="})");
  const std::string undecodable = p_->call("auth_login", R"({"args":{"identifier":"i","password":"p"}})");
  EXPECT_TRUE(undecodable.starts_with(R"(err:{"code":"unknown","message":"编解码：)")) << undecodable;

  const Case cases[] = {
      {"a cut connection", R"({"drop":{}})"},
      {"a reply that stalls", R"({"stall":{"status":200,"body_base64":"CgFh","send_bytes":1}})"},
  };
  start({.request_timeout = 1s});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script(kLogin, c.reply);
    const std::string answer = p_->call("auth_login", R"({"args":{"identifier":"i","password":"p"}})");
    EXPECT_TRUE(answer.starts_with(R"(err:{"code":"unknown","message":"网络/IO：)")) << answer;
    EXPECT_TRUE(answer.ends_with(R"(","reason":null,"suspension":null})")) << answer;
  }

  // Nobody listens where the service should be.
  AuthProcess refused(machine_, "http://127.0.0.1:9");
  const std::string answer = refused.call("auth_login", R"({"args":{"identifier":"i","password":"p"}})");
  EXPECT_TRUE(answer.starts_with(R"(err:{"code":"unknown","message":"网络/IO：)")) << answer;
  EXPECT_EQ(refused.tokens()->generation(), 0u);
}

TEST_F(SignInTest, AVaultThatFailsStopsOrEndsTheSignIn) {
  // The device id cannot be kept: nothing is sent.
  machine_.files->fail_next(1);
  EXPECT_EQ(p_->call("auth_login", R"({"args":{"identifier":"i","password":"p"}})"),
            R"(err:{"code":"internal","message":"存储 IO：No space left on device","reason":null,"suspension":null})");
  EXPECT_TRUE(recorded(kLogin).empty());

  // The pair cannot be stored: the sign-in ends as a forced sign-out, and
  // nobody is announced.
  script(kLogin, session_reply(access_for(kUserA), secret("refresh-1"), user_json(kUserA)));
  machine_.files->fail_next(1);
  EXPECT_EQ(p_->call("auth_login", R"({"args":{"identifier":"i","password":"p"}})"),
            R"(err:{"code":"unknown","message":"传输：存储 IO：No space left on device","reason":null,"suspension":null})");
  EXPECT_TRUE(p_->events().empty());
  EXPECT_FALSE(p_->tokens()->peek_token_pair());
  EXPECT_EQ(machine_.tokens_on_disk(), std::nullopt);
}

// A valid reply body of 1 MiB: one unknown length-delimited field.
std::string body_of(std::size_t total) {
  const std::size_t payload = total - 4;  // tag byte and a three-byte length
  std::string body;
  body.push_back(static_cast<char>(0x7A));
  body.push_back(static_cast<char>((payload & 0x7F) | 0x80));
  body.push_back(static_cast<char>(((payload >> 7) & 0x7F) | 0x80));
  body.push_back(static_cast<char>(payload >> 14));
  body.append(payload, 'z');
  return R"({"body_base64":")" + text::encode_base64(body) + R"("})";
}

TEST_F(SignInTest, RepliesAreReadWithinOneMebibyte) {
  script("sorvane.v1.AuthService/VerifyEmail", body_of(std::size_t{1} << 20));
  EXPECT_EQ(p_->call("auth_verify_email", R"({"args":{}})"), "ok:null");

  const std::string over =
      R"(err:{"code":"unknown","message":"编解码：response violates bounded read contract","reason":null,"suspension":null})";
  script("sorvane.v1.AuthService/VerifyEmail", body_of((std::size_t{1} << 20) + 1));
  EXPECT_EQ(p_->call("auth_verify_email", R"({"args":{}})"), over);
  script(kLogin, body_of((std::size_t{1} << 20) + 1));
  EXPECT_EQ(p_->call("auth_login", R"({"args":{"identifier":"i","password":"p"}})"), over);
  EXPECT_EQ(p_->tokens()->generation(), 0u);
}

TEST_F(SignInTest, CodeSignInsAndCodeRequests) {
  const std::string code = secret("739105");
  const std::string access = access_for(kUserA);
  const std::string refresh = secret("refresh-code");
  script("sorvane.v1.AuthService/LoginWithPhoneCode", session_reply(access, refresh, user_json(kUserA)));
  EXPECT_EQ(p_->call("auth_login_with_phone_code", R"({"args":{"phone":"+86 138","code":)" + q(code) + "}}"),
            R"(ok:{"user":)" + user_answer(kUserA) + "}");
  EXPECT_EQ(p_->lines().front(), logged_in_event(kUserA, 1));
  const json::Array logins = recorded("sorvane.v1.AuthService/LoginWithPhoneCode");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(request_text(logins[0], "phone"), "+86 138");
  EXPECT_EQ(request_text(logins[0], "code"), code);
  EXPECT_EQ(request_field(logins[0], "device")->find("deviceName")->as_string(), "test-host");
  EXPECT_FALSE(has_authorization(logins[0]));

  // Signed in now; a code request still goes without the access token.
  struct Case {
    const char* reply;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"message":{"accepted":true,"resendAfterSeconds":60}})", R"(ok:{"resend_after_seconds":60})"},
      {R"({"message":{"accepted":true,"resendAfterSeconds":-5}})", R"(ok:{"resend_after_seconds":0})"},
      {R"({"message":{"accepted":true}})", R"(ok:{"resend_after_seconds":0})"},
      {R"({"message":{"resendAfterSeconds":60}})", kInvalidResponse.data()},
  };
  for (const char* method : {"RequestEmailLoginCode", "RequestPhoneLoginCode"}) {
    const bool email = std::string_view(method) == "RequestEmailLoginCode";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.reply);
      script(std::string("sorvane.v1.AuthService/") + method, c.reply);
      EXPECT_EQ(p_->call(email ? "auth_request_email_login_code" : "auth_request_phone_login_code",
                         email ? R"({"args":{"email":" Ada@Example.com "}})" : R"({"args":{"phone":"+86 138"}})"),
                c.answer);
    }
    const json::Array requests = recorded(std::string("sorvane.v1.AuthService/") + method);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(has_authorization(requests[0]));
    EXPECT_EQ(request_text(requests[0], email ? "email" : "phone"), email ? " Ada@Example.com " : "+86 138");
  }
}

TEST_F(SignInTest, QrCodesAndTheirPolls) {
  script("sorvane.v1.AuthService/WechatQrCreate",
         R"([{"message":{"qrcodeUrl":"https://qr.example/1","ticket":"t-1","expiresAt":"2025-03-01T08:00:30.250Z"}},)"
         R"({"message":{"qrcodeUrl":"u","ticket":"t-2"}}])");
  EXPECT_EQ(p_->call("auth_wechat_qr_create"),
            R"(ok:{"qrcode_url":"https://qr.example/1","ticket":"t-1","expires_at":"2025-03-01T08:00:30.250+00:00"})");
  EXPECT_EQ(p_->call("auth_wechat_qr_create"), R"(ok:{"qrcode_url":"u","ticket":"t-2","expires_at":null})");

  const std::string ticket = "t-1";
  struct Case {
    const char* what;
    std::string reply;
    const char* args;
    std::string answer;
    std::int64_t purpose;
  };
  const std::string user = R"(,"user":)" + user_json(kUserA);
  const Case cases[] = {
      {"a status above the known ones", R"({"status":9})", R"({"ticket":"t-1","confirm_code":""})",
       R"(ok:{"status":"WECHAT_LOGIN_STATUS_UNSPECIFIED","user":null,"email_verified":false})", 1},
      {"a negative status", R"({"status":-1})", R"({"ticket":"t-1","confirm_code":"","purpose":"register"})",
       R"(ok:{"status":"WECHAT_LOGIN_STATUS_UNSPECIFIED","user":null,"email_verified":false})", 2},
      {"a scanned ticket with its user", R"({"status":"WECHAT_LOGIN_STATUS_SCANNED","emailVerified":true)" + user + "}",
       R"({"ticket":"t-1","confirm_code":"42","purpose":"login","extra":1})",
       R"(ok:{"status":"WECHAT_LOGIN_STATUS_SCANNED","user":)" + user_answer(kUserA) + R"(,"email_verified":true})",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script("sorvane.v1.AuthService/WechatQrPoll", R"({"message":)" + c.reply + "}");
    EXPECT_EQ(p_->call("auth_wechat_qr_poll", std::string(R"({"args":)") + c.args + "}"), c.answer);
    const json::Array polls = recorded("sorvane.v1.AuthService/WechatQrPoll");
    ASSERT_FALSE(polls.empty());
    const json::Value& last = polls.back();
    EXPECT_EQ(request_text(last, "ticket"), ticket);
    EXPECT_EQ(request_text(last, "purpose"),
              c.purpose == 1 ? "WECHAT_QR_PURPOSE_SIGN_IN" : "WECHAT_QR_PURPOSE_REGISTER");
    EXPECT_FALSE(has_authorization(last));
    EXPECT_TRUE(p_->events().empty());
    EXPECT_EQ(p_->tokens()->generation(), 0u);
  }

  // Authorised: committed and announced; the tokens stay out of the reply.
  const std::string access = access_for(kUserA);
  const std::string refresh = secret("refresh-qr");
  script("sorvane.v1.AuthService/WechatQrPoll", R"({"message":{"status":"WECHAT_LOGIN_STATUS_AUTHORIZED",)"
                                                R"("accessToken":)" + q(access) + R"(,"refreshToken":)" + q(refresh) +
                                                user + "}}");
  EXPECT_EQ(p_->call("auth_wechat_qr_poll", R"({"args":{"ticket":"t-1","confirm_code":""}})"),
            R"(ok:{"status":"WECHAT_LOGIN_STATUS_AUTHORIZED","user":)" + user_answer(kUserA) +
                R"(,"email_verified":false})");
  EXPECT_EQ(p_->events(), std::vector<std::string>{logged_in_event(kUserA, 1)});
  EXPECT_EQ(machine_.tokens_on_disk(), (vault::TokenPair{access, refresh}));
}

// An argument that cannot be read may echo what was typed; it goes back to
// the page that typed it and nowhere else.
TEST_F(SignInTest, ArgumentErrorsAreAnsweredAndNeverLogged) {
  const std::string typed = "pw-typed-into-purpose";
  EXPECT_EQ(p_->call("auth_wechat_qr_poll", R"({"args":{"ticket":"t","confirm_code":"c","purpose":)" + q(typed) + "}}"),
            "err:\"invalid args `args` for command `auth_wechat_qr_poll`: unknown variant `" + typed +
                "`, expected `login` or `register`\"");
  EXPECT_EQ(p_->call("auth_login_with_email_code",
                     R"({"args":{"email":"e","code":"1","password":)" + q(typed) + "}}"),
            "err:\"invalid args `args` for command `auth_login_with_email_code`: unknown field `password`, expected "
            "`email` or `code`\"");
  EXPECT_EQ(p_->call("auth_login", R"({"args":{"identifier":"i","password":7}})"),
            "err:\"invalid args `args` for command `auth_login`: invalid type: integer `7`, expected a string\"");
  EXPECT_TRUE(recorded(kLogin).empty());
  EXPECT_FALSE(capture_.contains(typed));
}

}  // namespace
}  // namespace sorvane::auth::testing
