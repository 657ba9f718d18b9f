// Renewals against the service double.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "kernel/async/clock.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/token/backoff.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "kernel/transport/transport.hpp"

namespace sorvane::token {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::jwt_at;
using transport::testing::ServiceTest;

constexpr std::string_view kRefresh = "sorvane.v1.AuthService/Refresh";
constexpr std::int64_t kNow = 1'700'000'000;  // the manual clock's wall time

using Token = std::expected<std::string, TokenError>;

class RefreshTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    transport_ = transport::new_http_auth_transport(service().base_url(), 2s, 10s,
                                                    std::make_shared<transport::NoopTransportObserver>());
    session_ = new_token_session(transport_, vault_.store(), hooks_, blocking_.blocking(),
                                 {clock_, [this] { return draw_.load(); }});
    session_->set_session_end_hook(ended_.hook());
  }
  void TearDown() override {
    secrets_.expect_none_logged(capture_);
    blocking_.expect_vault_writes_here(vault_.files(), test_thread_);
  }

  TokenPair pair(std::string access, std::string refresh) { return secrets_.pair(std::move(access), std::move(refresh)); }
  // Renewed on the next call, yet still good for `left` seconds.
  TokenPair aging_pair(std::int64_t left, std::string refresh = "r-old") {
    return pair(jwt_at("u-1", kNow - 5000, kNow + left, refresh), std::move(refresh));
  }
  // Signed in as a start-up would find it: from the vault.
  void sign_in(const TokenPair& p) {
    ASSERT_TRUE(vault_.store()->vault_store_tokens(p));
    ASSERT_TRUE(session_->restore_session_from_vault());
  }
  // Scripts the service to renew with a fresh pair (issued `iat_ahead`
  // seconds from local time) and returns it.
  TokenPair script_renewal(std::string refresh, std::int64_t iat_ahead = 0, int delay_ms = 0) {
    TokenPair renewed = pair(jwt_at("u-1", kNow + iat_ahead, kNow + iat_ahead + 900, refresh), refresh);
    script(kRefresh, R"({"message":{"accessToken":)" + test::json_quote(renewed.access) + R"(,"refreshToken":)" +
                         test::json_quote(renewed.refresh) + R"(},"delay_ms":)" + std::to_string(delay_ms) + "}");
    return renewed;
  }

  Token ensure() { return async::run_test(rt_, [&] { return ensure_access_token(session_); }); }
  std::size_t refresh_calls() { return recorded(kRefresh).size(); }

  std::vector<std::string> lines_with(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& line : capture_.lines()) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  logging::LogCapture capture_;
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  std::atomic<std::uint64_t> draw_{0};  // every back-off at its shortest
  testing::OneThreadBlockingPool blocking_;  // outlives the session that holds its executor
  const std::thread::id test_thread_ = std::this_thread::get_id();
  testing::TempVault vault_;
  std::shared_ptr<testing::RecordingHooks> hooks_ = std::make_shared<testing::RecordingHooks>();
  testing::EndedSessions ended_;
  std::shared_ptr<transport::HttpAuthTransport> transport_;
  std::shared_ptr<TokenSession> session_;
  testing::SecretWatch secrets_;
};

TEST_F(RefreshTest, AFreshTokenIsHandedOutWithoutACall) {
  const TokenPair p = pair(jwt_at("u-1", kNow, kNow + 900), "r-1");
  sign_in(p);
  EXPECT_EQ(ensure(), p.access);
  EXPECT_EQ(refresh_calls(), 0u);
}

TEST_F(RefreshTest, ConcurrentCallersShareOneRenewal) {
  sign_in(aging_pair(100));
  const TokenPair renewed = script_renewal("r-new", 120, 300);

  auto tokens = async::run_test(rt_, [&]() -> awaitable<std::vector<Token>> {
    // The runtime itself, not this coroutine's strand: the tasks run in parallel.
    auto ex = rt_.executor();
    std::vector<async::JoinHandle<Token>> callers;
    for (int i = 0; i < 10; ++i) {
      callers.push_back(async::spawn(ex, "ensure", [&] { return ensure_access_token(session_); }));
    }
    std::vector<Token> out;
    for (auto& c : callers) out.push_back((co_await c.join()).value());
    co_return out;
  });
  for (const Token& t : tokens) EXPECT_EQ(t, renewed.access);

  const auto requests = recorded(kRefresh);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("request")->find("refreshToken")->as_string(), "r-old");
  EXPECT_EQ(requests[0].find("headers")->find("authorization"), nullptr);
  EXPECT_EQ(session_->peek_token_pair(), renewed);
  EXPECT_EQ(session_->generation(), 1u) << "a renewal is the same session";
  EXPECT_EQ(vault_.tokens_on_disk(), renewed);
  EXPECT_EQ(session_->clock_offset_secs(), 120);
  EXPECT_FALSE(session_->pending_vault_write().retry_at);
}

TEST_F(RefreshTest, FailedRenewalsBackOffAndAStillValidTokenIsServed) {
  const TokenPair p = aging_pair(100);
  sign_in(p);
  const std::uint64_t generation = session_->generation();
  script(kRefresh, R"({"error":{"code":"unavailable","message":"maintenance"}})");

  EXPECT_EQ(ensure(), p.access) << "100 s left: the old token";
  EXPECT_EQ(refresh_calls(), 1u);
  RefreshBackoff b = session_->refresh_backoff();
  EXPECT_EQ(b.failures, 1u);
  EXPECT_EQ(b.generation, generation);
  EXPECT_EQ(b.next_allowed, clock_->now() + 1500ms);
  const auto info = lines_with("续期失败，退避后再试");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find(R"("level":"INFO")"), std::string::npos) << info[0];
  EXPECT_NE(info[0].find(R"("delay_ms":1500)"), std::string::npos) << info[0];
  EXPECT_NE(info[0].find(R"("target":"sorvane_client_lib::kernel::token")"), std::string::npos) << info[0];

  EXPECT_TRUE(ensure()) << "held back: no call";
  EXPECT_EQ(refresh_calls(), 1u);
  EXPECT_FALSE(session_->is_refresh_backing_off(generation + 1)) << "another session is not held back";
  clock_->advance(1499ms);
  EXPECT_TRUE(session_->is_refresh_backing_off(generation));
  clock_->advance(1ms);
  EXPECT_FALSE(session_->is_refresh_backing_off(generation)) << "over at the instant itself";

  EXPECT_TRUE(ensure());
  EXPECT_EQ(refresh_calls(), 2u);
  b = session_->refresh_backoff();
  EXPECT_EQ(b.failures, 2u);
  EXPECT_EQ(b.next_allowed, clock_->now() + 3000ms);

  // While held back, a token needs more than 30 s left.
  clock_->set_wall_time(async::Clock::WallTime(std::chrono::seconds(kNow + 69)));
  EXPECT_EQ(ensure(), p.access);
  clock_->set_wall_time(async::Clock::WallTime(std::chrono::seconds(kNow + 70)));
  EXPECT_EQ(ensure(), std::unexpected(refresh_backoff_error()));
  EXPECT_EQ(refresh_calls(), 2u);

  // Past the back-off with too little left: the renewal's own error.
  clock_->advance(3000ms);
  auto failed = ensure();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "传输：RPC 失败 code=Unavailable reason=None");
  EXPECT_EQ(refresh_calls(), 3u);
  EXPECT_EQ(session_->generation(), generation) << "the session stays";

  // A new session starts counting afresh.
  session_->set_token_pair(aging_pair(1000, "r-other"));
  EXPECT_TRUE(ensure());
  b = session_->refresh_backoff();
  EXPECT_EQ(b.failures, 1u);
  EXPECT_EQ(b.generation, generation + 1);
}

TEST_F(RefreshTest, EveryOtherFailureKeepsTheSessionAndItsTokens) {
  struct Case {
    std::string reply;
    std::string display_prefix;
  } cases[] = {
      {R"({"error":{"code":"internal","message":"boom"}})", "传输：RPC 失败 code=Internal"},
      {R"({"http":{"status":500,"content_type":"text/plain","body":"oops"}})", "传输：RPC 失败 code=Unknown"},
      {R"({"drop":{}})", "传输：网络/IO："},
      {R"({"body_base64":"/w=="})", "传输：编解码："},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ASSERT_TRUE(service().reset());
    script(kRefresh, c.reply);
    const TokenPair p = aging_pair(10, "r-" + std::to_string(++n));
    sign_in(p);
    const std::uint64_t generation = session_->generation();
    auto failed = ensure();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, TokenError::Kind::Transport);
    EXPECT_EQ(failed.error().display().rfind(c.display_prefix, 0), 0u) << failed.error().display();
    EXPECT_EQ(session_->peek_token_pair(), p);
    EXPECT_EQ(session_->generation(), generation);
    EXPECT_EQ(vault_.tokens_on_disk(), p);
    EXPECT_EQ(session_->refresh_backoff().failures, 1u);
    EXPECT_TRUE(ended_.taken().empty());
  }
}

TEST_F(RefreshTest, ARefusedRefreshTokenEndsTheSession) {
  struct Case {
    std::string reply;
    std::optional<AccountSuspension> suspension;
  } cases[] = {
      {R"({"error":{"code":"unauthenticated","message":"x","details":[{"type":"sorvane.v1.AccountSuspended",
          "value_json":{"endsAt":"2030-01-01T00:00:00.250Z","userMessage":"暂停使用"}}]},
          "headers":{"Sorvane-Auth-Reason":"account_suspended"}})",
       AccountSuspension{1893456000250, "暂停使用"}},
      {R"({"error":{"code":"unauthenticated","message":"x"},"headers":{"Sorvane-Auth-Reason":"account_suspended"}})",
       AccountSuspension{}},
      {R"({"error":{"code":"unauthenticated","message":"x"},"headers":{"Sorvane-Auth-Reason":"refresh_replayed"}})",
       std::nullopt},
  };
  std::size_t ended_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ASSERT_TRUE(service().reset());
    script(kRefresh, c.reply);
    sign_in(aging_pair(600, "r-" + std::to_string(ended_before)));
    const std::uint64_t generation = session_->generation();
    hooks_->clear();

    EXPECT_EQ(ensure(), std::unexpected(TokenError::logged_out())) << "even with minutes left";
    EXPECT_FALSE(session_->peek_token_pair());
    EXPECT_EQ(session_->generation(), generation + 1);
    EXPECT_FALSE(vault_.tokens_on_disk());
    EXPECT_EQ(session_->refresh_backoff().failures, 0u);
    const auto ended = ended_.taken();
    ASSERT_EQ(ended.size(), ended_before + 1);
    ended_before = ended.size();
    EXPECT_EQ(ended.back().auth_epoch, hooks_->epoch());
    EXPECT_EQ(ended.back().suspension, c.suspension);
    const std::vector<std::string> calls{"identity_write(forced)",
                                         "finish " + std::to_string(hooks_->epoch()) + "/" +
                                             std::to_string(hooks_->epoch()) + " out"};
    EXPECT_EQ(hooks_->calls(), calls);
  }
}

TEST_F(RefreshTest, ARenewalOvertakenByASessionChangeIsDropped) {
  enum class Change { sign_in, sign_out, same_pair_again };
  for (const Change change : {Change::sign_in, Change::sign_out, Change::same_pair_again}) {
    SCOPED_TRACE(static_cast<int>(change));
    ASSERT_TRUE(service().reset());
    const TokenPair old_pair = aging_pair(100, "r-old-" + std::to_string(static_cast<int>(change)));
    sign_in(old_pair);
    script_renewal("r-new", 0, 400);
    const TokenPair next = pair(jwt_at("u-2", kNow, kNow + 900), "r-next");

    auto result = async::run_test(rt_, [&]() -> awaitable<Token> {
      auto caller = async::spawn(rt_.executor(), "ensure", [&] { return ensure_access_token(session_); });
      EXPECT_EQ(recorded(kRefresh, 1).size(), 1u) << "the renewal is in flight";
      switch (change) {
        case Change::sign_in: {
          auto epoch = co_await commit_session_tokens(session_, next);
          EXPECT_TRUE(epoch);
          break;
        }
        case Change::sign_out:
          EXPECT_TRUE(co_await async::run_blocking(blocking_.blocking(), [store = vault_.store()] {
            return store->vault_clear_tokens();
          }));
          session_->set_token_pair(std::nullopt);
          break;
        case Change::same_pair_again:
          // Same texts, new session: only the generation tells.
          session_->set_token_pair(old_pair);
          break;
      }
      co_return (co_await caller.join()).value();
    });

    EXPECT_EQ(result, std::unexpected(TokenError::session_changed()));
    const std::optional<TokenPair> expected = change == Change::sign_in    ? std::optional(next)
                                              : change == Change::sign_out ? std::nullopt
                                                                           : std::optional(old_pair);
    EXPECT_EQ(session_->peek_token_pair(), expected);
    EXPECT_EQ(vault_.tokens_on_disk(), expected);
    EXPECT_FALSE(session_->pending_vault_write().retry_at);
  }
}

TEST_F(RefreshTest, ARenewedPairThatMissedTheVaultIsWrittenLater) {
  const TokenPair old_pair = aging_pair(100);
  sign_in(old_pair);
  const std::uint64_t generation = session_->generation();
  const TokenPair renewed = script_renewal("r-new");
  vault_.files().fail_next(1);

  EXPECT_EQ(ensure(), renewed.access) << "a failed write does not fail the renewal";
  PendingVaultWrite pending = session_->pending_vault_write();
  EXPECT_EQ(pending.retry_at, clock_->now() + 1500ms);
  EXPECT_EQ(pending.failures, 1u);
  EXPECT_EQ(pending.generation, generation);
  EXPECT_EQ(vault_.tokens_on_disk(), old_pair);
  const auto first = lines_with("续期后的令牌写入本机失败，稍后重试");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find(R"("level":"WARN")"), std::string::npos) << first[0];
  EXPECT_NE(first[0].find(R"x("error":"Io(\"No space left on device\")")x"), std::string::npos) << first[0];

  const int writes = vault_.files().writes();
  EXPECT_EQ(ensure(), renewed.access);
  EXPECT_EQ(vault_.files().writes(), writes) << "not due yet";

  clock_->advance(1500ms);
  vault_.files().fail_next(1);
  EXPECT_EQ(ensure(), renewed.access);
  pending = session_->pending_vault_write();
  EXPECT_EQ(pending.failures, 2u);
  EXPECT_EQ(pending.retry_at, clock_->now() + 3000ms);
  const auto again = lines_with("续期后的令牌仍未能写入本机");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find(R"("failures":2)"), std::string::npos) << again[0];
  EXPECT_NE(again[0].find(R"x("error":"Io(\"No space left on device\")")x"), std::string::npos) << again[0];

  clock_->advance(2999ms);
  ASSERT_TRUE(ensure());
  EXPECT_EQ(vault_.tokens_on_disk(), old_pair);
  clock_->advance(1ms);
  ASSERT_TRUE(ensure());
  EXPECT_EQ(vault_.tokens_on_disk(), renewed);
  EXPECT_FALSE(session_->pending_vault_write().retry_at);
  EXPECT_EQ(refresh_calls(), 1u);
}

TEST_F(RefreshTest, APendingWriteOfAnEndedSessionIsDropped) {
  sign_in(aging_pair(100));
  script_renewal("r-new");
  vault_.files().fail_next(1);
  ASSERT_TRUE(ensure());
  ASSERT_TRUE(session_->pending_vault_write().retry_at);

  session_->set_token_pair(std::nullopt);
  clock_->advance(2000ms);
  const int writes = vault_.files().writes();
  EXPECT_EQ(ensure(), std::unexpected(TokenError::no_session()));
  EXPECT_FALSE(session_->pending_vault_write().retry_at);
  EXPECT_EQ(vault_.files().writes(), writes) << "nothing written for a gone session";
}

}  // namespace
}  // namespace sorvane::token
