#include "kernel/text/base64.hpp"
#include "app/mod/session_tokens.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::session {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using token::TokenError;

constexpr std::string_view kUser = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293";
constexpr std::string_view kOther = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718294";

std::string base64url(std::string_view bytes) {
  return text::encode_base64(bytes, text::Base64Alphabet::url, false);
}

std::string jwt(std::string_view claims) { return "eyJhbGciOiJIUzI1NiJ9." + base64url(claims) + ".sig"; }

TEST(TokenSubject, ReadsTheSubClaimOrNothing) {
  std::string claims = base64url(R"({"sub":"u-1","exp":5})");
  struct Case {
    std::string token;
    std::optional<std::string> subject;
  } cases[] = {
      {jwt(R"({"sub":"u-1","exp":5})"), "u-1"},
      {"head." + claims, "u-1"},               // one dot: everything after it
      {"head." + claims + ".x.y", "u-1"},      // only the second piece counts
      {claims, std::nullopt},                  // no dot
      {"head.." + claims, std::nullopt},       // adjacent dots: empty piece
      {"head." + claims + "=", std::nullopt},  // padding
      {jwt(R"({"sub":12})"), std::nullopt},
      {jwt(R"({"exp":5})"), std::nullopt},
      {jwt(R"(["sub"])"), std::nullopt},
      {jwt("not json"), std::nullopt},
      {"head.eyJzdWIiOiJ1In0.sig", "u"},
      {"head.eyJzdWIiOiJ1In0g.sig", "u"},
      {"head.eyJzdWIiOiJ1In0gA.sig", std::nullopt},  // a lone final character
      {"head.eyJzdWIiOiJ1In1.sig", std::nullopt},    // non-zero leftover bits
      {"head.eyJzdWIiOiJ1In+.sig", std::nullopt},    // outside the URL alphabet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(token_subject(c.token), c.subject);
  }
}

struct NullEvents : platform::EventSink {
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

class LeaseTokens : public ::testing::Test {
 protected:
  LeaseTokens() { lease.emplace(sign_in()); }

  RuntimeLease sign_in() {
    auto t = registry.begin_session_transition();
    auto w = registry.begin_identity_write(t);
    EXPECT_TRUE(w && registry.record_authenticated_epoch(w->auth_epoch, t, w->auth_epoch));
    return *registry.publish_runtime_lease(app, w->auth_epoch, kUser);
  }

  // A token source that answers with `result`, counting its calls.
  EnsureAccessToken answering(std::expected<std::string, TokenError> result) {
    return [this, result]() -> awaitable<std::expected<std::string, TokenError>> {
      calls.fetch_add(1);
      co_return result;
    };
  }

  async::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  NullEvents events;
  platform::Shell app{events, rt.executor()};
  AuthLifecycleWord word;
  AuthSessionLeaseRegistry registry{word};
  std::optional<RuntimeLease> lease;
  std::atomic<int> calls{0};
};

TEST_F(LeaseTokens, RefusalsByCause) {
  std::string own = jwt(R"({"sub":")" + std::string(kUser) + R"("})");
  std::string foreign = jwt(R"({"sub":")" + std::string(kOther) + R"("})");
  struct Case {
    std::expected<std::string, TokenError> source;
    std::expected<std::string, std::string> described;
    std::expected<std::string, TokenError> checked;
  } cases[] = {
      {own, own, own},
      {std::unexpected(TokenError::no_session()), std::unexpected("未登录"), std::unexpected(TokenError::no_session())},
      {std::unexpected(TokenError::logged_out()), std::unexpected("已被登出（replay 或 refresh 失效）"),
       std::unexpected(TokenError::logged_out())},
      {std::unexpected(TokenError::transport("超时")), std::unexpected("传输：超时"),
       std::unexpected(TokenError::transport("超时"))},
      {std::unexpected(TokenError::lifecycle("x")), std::unexpected("认证生命周期：x"),
       std::unexpected(TokenError::lifecycle("x"))},
      {std::unexpected(TokenError::session_changed()), std::unexpected("认证 session 已在并发操作中切换"),
       std::unexpected(TokenError::session_changed())},
      {jwt(R"({"sub":7})"), std::unexpected("access token 无法证明属主"),
       std::unexpected(TokenError::session_changed())},
      {foreign,
       std::unexpected("access token 属主不匹配: expected=" + std::string(kUser) + ", actual=" + std::string(kOther)),
       std::unexpected(TokenError::session_changed())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source ? *c.source : c.source.error().display());
    auto ensure = answering(c.source);
    auto [described, checked, loose] = async::run_test(
        rt,
        [&]() -> awaitable<std::tuple<std::expected<std::string, std::string>, std::expected<std::string, TokenError>,
                                      std::optional<std::string>>> {
          auto d = co_await lease_access_token(*lease, ensure);
          auto k = co_await checked_lease_access_token(*lease, ensure);
          auto l = co_await access_token_for_user(*lease, ensure);
          co_return std::tuple{d, k, l};
        });
    EXPECT_EQ(described, c.described);
    EXPECT_EQ(checked, c.checked);
    EXPECT_EQ(loose, c.described ? std::optional(*c.described) : std::nullopt);
  }
}

TEST_F(LeaseTokens, StaleLeaseIsRefusedWithoutAskingTheSource) {
  registry.begin_session_transition();
  auto ensure = answering(jwt(R"({"sub":")" + std::string(kUser) + R"("})"));
  async::run_test(rt, [&]() -> awaitable<void> {
    EXPECT_EQ(co_await lease_access_token(*lease, ensure), std::unexpected(std::string(kSessionSwitchedText)));
    EXPECT_EQ(co_await checked_lease_access_token(*lease, ensure), std::unexpected(TokenError::session_changed()));
    EXPECT_EQ(co_await access_token_for_user(*lease, ensure), std::nullopt);
  });
  EXPECT_EQ(calls.load(), 0);
}

// The user signs out and in again while the token source is refreshing: the
// fresh token (of the same user, even) is not handed to the old lease.
TEST_F(LeaseTokens, SignOutDuringRefreshWithholdsTheToken) {
  async::ManualClock clock;
  std::string own = jwt(R"({"sub":")" + std::string(kUser) + R"("})");
  EnsureAccessToken slow = [&]() -> awaitable<std::expected<std::string, TokenError>> {
    co_await clock.sleep(1s);
    co_return own;
  };
  auto described = async::spawn(rt.executor(), "d", [&]() { return lease_access_token(*lease, slow); });
  auto checked = async::spawn(rt.executor(), "c", [&]() { return checked_lease_access_token(*lease, slow); });
  async::run_test(rt, [&]() -> awaitable<void> {
    co_await clock.wait_for_sleepers(2);
    registry.begin_session_transition();
    registry.close_session_scope();
    RuntimeLease again = sign_in();
    clock.advance(1s);
    auto d = co_await described.join();
    auto k = co_await checked.join();
    EXPECT_TRUE(d && k);
    if (d) {
      EXPECT_EQ(*d, std::unexpected(std::string(kSessionSwitchedText)));
    }
    if (k) {
      EXPECT_EQ(*k, std::unexpected(TokenError::session_changed()));
    }
    // The new lease gets it.
    EXPECT_EQ(co_await lease_access_token(again, answering(own)), own);
  });
}

}  // namespace
}  // namespace sorvane::session
