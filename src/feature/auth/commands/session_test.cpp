// Sign-out and the stored-session check, with everything that can happen to
// the session while they wait.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feature/auth/commands/fixture.hpp"
#include "feature/auth/current_user.hpp"

namespace sorvane::auth::testing {
namespace {

constexpr std::string_view kLogout = "sorvane.v1.AuthService/Logout";
constexpr std::string_view kGetMe = "sorvane.v1.UserService/GetMe";
constexpr std::string_view kRefresh = "sorvane.v1.AuthService/Refresh";
constexpr std::string_view kSessionChanged =
    R"(err:{"code":"unknown","message":"认证 session 已在并发操作中切换","reason":null,"suspension":null})";
constexpr std::string_view kNoSession =
    R"(err:{"code":"unauthenticated","message":"未登录","reason":null,"suspension":null})";

std::string logged_out_event(std::uint64_t epoch) {
  return R"({"event":"auth:logged_out","window":null,"payload":{"reason":"explicit","auth_epoch":)" +
         std::to_string(epoch) + "}}";
}
std::string user_answer(std::string_view id) {
  return R"(ok:{"id":)" + q(id) +
         R"(,"email":"ada@example.com","display_name":"Ada","email_verified":true,"avatar_version":3})";
}
std::string bearer_of(const json::Value& record) {
  const json::Value* h = record.find("headers")->find("authorization");
  return h ? std::string(h->as_string()) : std::string();
}

using SignOutTest = AuthCommandsTest;

TEST_F(SignOutTest, TellsTheServiceThenEndsTheSessionEverywhere) {
  const vault::TokenPair pair = sign_in();
  const auto device = p_->vault()->vault_device_id();
  const int teardowns = p_->teardowns.load();
  script(kLogout, R"({"message":{"ok":true}})");

  EXPECT_EQ(p_->call("auth_logout"), "ok:null");
  EXPECT_EQ(p_->lines(), (std::vector<std::string>{logged_out_event(2), R"({"id":2,"ok":null})"}));
  const json::Array requests = recorded(kLogout);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(request_text(requests[0], "refreshToken"), pair.refresh);
  EXPECT_FALSE(has_authorization(requests[0]));
  EXPECT_EQ(p_->teardowns.load(), teardowns + 1);
  EXPECT_FALSE(p_->tokens()->peek_token_pair());
  EXPECT_EQ(machine_.tokens_on_disk(), std::nullopt);
  EXPECT_EQ(p_->vault()->vault_device_id(), device);

  EXPECT_EQ(p_->call("auth_get_me"), kNoSession);
  EXPECT_TRUE(recorded(kGetMe).empty());
}

TEST_F(SignOutTest, GoesOnWhateverTheServiceAnswers) {
  const char* replies[] = {
      R"({"error":{"code":"unauthenticated","message":"refresh token revoked"}})",
      R"({"drop":{}})",
      R"({"body_base64":"/w=="})",
  };
  std::uint64_t epoch = 0;
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    sign_in();
    epoch = p_->auth_epoch();
    script(kLogout, reply);
    EXPECT_EQ(p_->call("auth_logout"), "ok:null");
    EXPECT_EQ(p_->events(), std::vector<std::string>{logged_out_event(epoch + 1)});
    EXPECT_FALSE(p_->tokens()->peek_token_pair());
  }
  EXPECT_TRUE(capture_.contains("logout rpc best-effort failed"));

  // Nobody signed in: nothing is sent, the sign-out runs all the same.
  service().reset();
  EXPECT_EQ(p_->call("auth_logout"), "ok:null");
  EXPECT_EQ(p_->events(), std::vector<std::string>{logged_out_event(epoch + 2)});
  EXPECT_TRUE(recorded(kLogout).empty());
}

TEST_F(SignOutTest, AVaultThatCannotBeWrittenIsReportedAndClearedAtExit) {
  sign_in();
  script(kLogout, R"({"message":{}})");
  machine_.files->fail_next(1);
  EXPECT_EQ(p_->call("auth_logout"),
            R"(err:{"code":"unknown","message":"存储 IO：No space left on device","reason":null,"suspension":null})");
  EXPECT_EQ(p_->events(), std::vector<std::string>{logged_out_event(2)});
  EXPECT_FALSE(p_->tokens()->peek_token_pair());

  // The clear waits in the vault and goes out with its close at exit; the
  // next start agrees.
  p_.reset();
  EXPECT_EQ(machine_.tokens_on_disk(), std::nullopt);
  start();
  EXPECT_EQ(p_->tokens()->generation(), 0u);
}

TEST_F(SignOutTest, ASignInWhileTheServiceIsToldKeepsTheNewSession) {
  sign_in(kUserA, "a");
  script(kLogout, R"({"message":{},"delay_ms":1500})");
  const int logout = p_->send("auth_logout");
  ASSERT_EQ(recorded(kLogout, 1).size(), 1u);
  const vault::TokenPair b = sign_in(kUserB, "b");

  EXPECT_EQ(p_->answer_of(logout), kSessionChanged);
  EXPECT_TRUE(p_->events().empty());
  EXPECT_EQ(p_->tokens()->peek_token_pair(), b);
  EXPECT_EQ(machine_.tokens_on_disk(), b);
}

TEST_F(SignOutTest, TwoSignOutsAtOnceAnnounceOnce) {
  sign_in();
  script(kLogout, R"({"message":{},"delay_ms":300})");
  const int first = p_->send("auth_logout");
  const int second = p_->send("auth_logout");
  std::vector<std::string> answers{p_->answer_of(first), p_->answer_of(second)};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{std::string(kSessionChanged), "ok:null"}));
  EXPECT_EQ(p_->events(), std::vector<std::string>{logged_out_event(2)});
}

TEST_F(SignOutTest, AnExitMidwayLeavesTheOldPairOrTheNewAndTheNextStartAgrees) {
  // Mid sign-in: the reply never came.
  script("sorvane.v1.AuthService/Login",
         R"({"delay_ms":1500,"message":{"accessToken":"x","refreshToken":"y"}})");
  p_->send("auth_login", R"({"args":{"identifier":"i","password":"p"}})");
  ASSERT_EQ(recorded("sorvane.v1.AuthService/Login", 1).size(), 1u);
  p_.reset();
  EXPECT_EQ(machine_.tokens_on_disk(), std::nullopt);
  start();
  EXPECT_EQ(p_->tokens()->generation(), 0u);

  // Mid sign-out: the service was being told.
  const vault::TokenPair pair = sign_in();
  script(kLogout, R"({"message":{},"delay_ms":1500})");
  p_->send("auth_logout");
  ASSERT_EQ(recorded(kLogout, 1).size(), 1u);
  p_.reset();
  EXPECT_EQ(machine_.tokens_on_disk(), pair);
  start();
  EXPECT_EQ(p_->tokens()->peek_token_pair(), pair);
}

using StoredSessionTest = AuthCommandsTest;

std::string refresh_reply(std::string_view access, std::string_view refresh) {
  return R"({"message":{"accessToken":)" + q(access) + R"(,"refreshToken":)" + q(refresh) + "}}";
}

TEST_F(StoredSessionTest, EveryRowOfTheDecision) {
  const std::string unauthenticated = error_reply("unauthenticated", "token expired");
  const std::string me = R"({"message":{"user":)" + user_json(kUserA) + "}}";
  struct Row {
    const char* situation;
    std::vector<std::string> get_me;  // replies in turn
    std::string refresh;               // empty: not scripted
    std::string answer;
    std::size_t refreshes;
    bool discarded;
  };
  const std::string renewed = access_for(kUserA, "renewed");
  const std::string renewed_refresh = secret("refresh-renewed");
  const Row rows[] = {
      {"the service answers", {me}, "", user_answer(kUserA), 0, false},
      {"a renewal, then the answer", {unauthenticated, me}, refresh_reply(renewed, renewed_refresh),
       user_answer(kUserA), 1, false},
      {"refused again after the renewal", {unauthenticated, unauthenticated}, refresh_reply(renewed, renewed_refresh),
       R"(err:{"code":"unauthenticated","message":"token expired","reason":null,"suspension":null})", 1, true},
      {"the refresh token refused", {unauthenticated}, error_reply("unauthenticated", "refresh revoked"),
       R"(err:{"code":"unauthenticated","message":"token expired","reason":null,"suspension":null})", 1, true},
      {"permission denied", {error_reply("permission_denied", "closed", "account_closed")}, "",
       R"(err:{"code":"permission_denied","message":"closed","reason":"account_closed","suspension":null})", 0,
       true},
      {"unavailable", {error_reply("unavailable", "maintenance")}, "",
       R"(err:{"code":"unavailable","message":"maintenance","reason":null,"suspension":null})", 0, false},
      {"another status", {error_reply("internal", "boom")}, "",
       R"(err:{"code":"internal","message":"boom","reason":null,"suspension":null})", 0, false},
      {"no user", {R"({"message":{}})"}, "",
       R"(err:{"code":"invalid_response","message":"暂时无法确认操作结果，请稍后重试","reason":null,"suspension":null})",
       0, false},
      {"a user who is not the token's", {R"({"message":{"user":)" + user_json(kUserB) + "}}"}, "",
       R"(err:{"code":"invalid_response","message":"暂时无法确认操作结果，请稍后重试","reason":null,"suspension":null})",
       0, false},
      {"a user id that is no UUID", {R"({"message":{"user":)" + user_json("ada") + "}}"}, "",
       R"(err:{"code":"invalid_response","message":"暂时无法确认操作结果，请稍后重试","reason":null,"suspension":null})",
       0, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    service().reset();
    const vault::TokenPair pair = sign_in(kUserA, "row" + std::to_string(++n));
    std::string replies = "[";
    for (const std::string& r : row.get_me) replies += (replies.size() > 1 ? "," : "") + r;
    script(kGetMe, replies + "]");
    if (!row.refresh.empty()) script(kRefresh, row.refresh);

    EXPECT_EQ(p_->call("auth_get_me"), row.answer);
    const json::Array calls = recorded(kGetMe);
    ASSERT_EQ(calls.size(), std::min<std::size_t>(row.get_me.size(), 2));
    EXPECT_EQ(bearer_of(calls[0]), "Bearer " + pair.access);
    if (calls.size() == 2) EXPECT_EQ(bearer_of(calls[1]), "Bearer " + renewed);
    EXPECT_EQ(recorded(kRefresh).size(), row.refreshes);
    EXPECT_EQ(!p_->tokens()->peek_token_pair(), row.discarded);
    EXPECT_EQ(machine_.tokens_on_disk().has_value(), !row.discarded);
  }
}

TEST_F(StoredSessionTest, AnActiveBackOffSendsNoRenewal) {
  sign_in();
  script(kGetMe, error_reply("unauthenticated", "token expired"));
  script(kRefresh, error_reply("unavailable", "down"));
  const std::string first = p_->call("auth_get_me");
  EXPECT_TRUE(first.starts_with(R"(err:{"code":"unknown","message":"传输：)")) << first;
  EXPECT_EQ(p_->call("auth_get_me"),
            R"(err:{"code":"unknown","message":"传输：续期退避中：网络暂不可用","reason":null,"suspension":null})");
  EXPECT_EQ(recorded(kRefresh).size(), 1u);
  EXPECT_TRUE(p_->tokens()->peek_token_pair());
}

TEST_F(StoredSessionTest, TwoRefusedChecksAtOnceRenewOnce) {
  sign_in();
  const std::string renewed = access_for(kUserA, "renewed");
  script_then(kGetMe, "[" + error_reply("unauthenticated", "expired") + "," + error_reply("unauthenticated", "expired") + "]",
              R"({"message":{"user":)" + user_json(kUserA) + "}}");
  script(kRefresh, R"({"delay_ms":200,"message":{"accessToken":)" + q(renewed) + R"(,"refreshToken":)" +
                       q(secret("refresh-renewed")) + "}}");
  const int first = p_->send("auth_get_me");
  const int second = p_->send("auth_get_me");
  EXPECT_EQ(p_->answer_of(first), user_answer(kUserA));
  EXPECT_EQ(p_->answer_of(second), user_answer(kUserA));
  EXPECT_EQ(recorded(kRefresh).size(), 1u);
}

TEST_F(StoredSessionTest, AnAnswerForAnEndedSessionIsDropped) {
  sign_in(kUserA, "a");
  script(kGetMe, R"({"delay_ms":1500,"message":{"user":)" + user_json(kUserA) + "}}");
  const int check = p_->send("auth_get_me");
  ASSERT_EQ(recorded(kGetMe, 1).size(), 1u);
  const vault::TokenPair b = sign_in(kUserB, "b");
  EXPECT_EQ(p_->answer_of(check), kSessionChanged);
  EXPECT_EQ(p_->tokens()->peek_token_pair(), b);
}

// What the start-up sign-in tells apart.
TEST_F(StoredSessionTest, TheKindsOfResultTheStartUpReads) {
  auto check = [&] { return async::run_test(p_->runtime(), [&] { return fetch_current_user(*p_->auth()); }); };
  EXPECT_EQ(check(), CurrentUser(std::unexpected(CurrentUserError(token::TokenError::no_session()))));

  // An expired token whose renewal cannot reach the service.
  const vault::TokenPair stale{secret(token::testing::jwt_at(kUserA, kNow - 7200, kNow - 3600, "stale")),
                               secret("refresh-stale")};
  p_->tokens()->set_token_pair(stale);
  script(kRefresh, R"({"drop":{}})");
  const CurrentUser unreachable = check();
  ASSERT_FALSE(unreachable);
  const auto* token_error = std::get_if<token::TokenError>(&unreachable.error());
  ASSERT_NE(token_error, nullptr);
  EXPECT_EQ(token_error->kind, token::TokenError::Kind::Transport);
  EXPECT_TRUE(recorded(kGetMe).empty());

  sign_in();
  script(kGetMe, error_reply("permission_denied", "closed"));
  const CurrentUser refused = check();
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<AuthCmdError>(refused.error()));
  EXPECT_EQ(std::get<AuthCmdError>(refused.error()).code, "permission_denied");
}

}  // namespace
}  // namespace sorvane::auth::testing
