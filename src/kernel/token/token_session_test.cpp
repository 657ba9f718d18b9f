#include "kernel/token/token_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "kernel/async/clock.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/transport.hpp"

namespace sorvane::token {
namespace {

using boost::asio::awaitable;
using testing::jwt;
using testing::jwt_at;

constexpr std::int64_t kNow = 1'700'000'000;  // the manual clock's wall time
constexpr std::int64_t kDay = 86400;

using Epoch = std::expected<std::uint64_t, TokenError>;
using Done = std::expected<void, TokenError>;

// Everything here stays off the network: a transport is needed to build the
// session, but nothing below renews a token.
class TokenSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto transport = transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", std::chrono::seconds(1),
                                                                   std::chrono::seconds(1));
    session_ = new_token_session(transport, vault_.store(), hooks_, blocking_.blocking(),
                                 {clock_, [] { return std::uint64_t{0}; }});
    session_->set_session_end_hook(ended_.hook());
  }
  void TearDown() override {
    secrets_.expect_none_logged(capture_);
    blocking_.expect_vault_writes_here(vault_.files(), test_thread_);
  }

  TokenPair pair(std::string access, std::string refresh) { return secrets_.pair(std::move(access), std::move(refresh)); }
  TokenPair pair_of(std::string_view sub, std::int64_t iat, std::string_view refresh) {
    return pair(jwt_at(sub, iat, iat + 900), std::string(refresh));
  }

  Epoch commit(TokenPair p) {
    return async::run_test(rt_, [&]() -> awaitable<Epoch> { co_return co_await commit_session_tokens(session_, p); });
  }
  Done discard(std::uint64_t generation, std::optional<AccountSuspension> s = std::nullopt) {
    return async::run_test(rt_, [&]() -> awaitable<Done> {
      co_return co_await discard_invalid_session(session_, generation, s);
    });
  }

  logging::LogCapture capture_;
  async::Runtime rt_{{.workers = 2}};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  testing::OneThreadBlockingPool blocking_;  // outlives the session that holds its executor
  const std::thread::id test_thread_ = std::this_thread::get_id();
  testing::TempVault vault_;
  std::shared_ptr<testing::RecordingHooks> hooks_ = std::make_shared<testing::RecordingHooks>();
  testing::EndedSessions ended_;
  std::shared_ptr<TokenSession> session_;
  testing::SecretWatch secrets_;
};

TEST_F(TokenSessionTest, EverySetRaisesTheGenerationAndReadersCopy) {
  EXPECT_EQ(session_->generation(), 0u);
  EXPECT_FALSE(session_->current_token_pair().pair);
  EXPECT_FALSE(session_->current_user_id());

  const TokenPair p = pair_of("u-1", kNow, "r-1");
  session_->set_token_pair(p);
  EXPECT_EQ(session_->generation(), 1u);
  const SessionTokens read = session_->current_token_pair();
  EXPECT_EQ(read.pair, p);
  EXPECT_EQ(read.generation, 1u);
  EXPECT_EQ(session_->peek_token_pair(), p);
  EXPECT_EQ(session_->current_access_token(), p.access);
  EXPECT_EQ(session_->current_refresh_token(), "r-1");
  EXPECT_EQ(session_->refresh_token_with_generation().refresh, "r-1");
  EXPECT_EQ(session_->current_user_id(), "u-1");

  session_->set_token_pair(p);
  EXPECT_EQ(session_->generation(), 2u) << "an equal pair counts as a new session";

  session_->set_token_pair(pair(jwt(R"({"sub":42})"), "r-2"));
  EXPECT_FALSE(session_->current_user_id());

  session_->set_token_pair(std::nullopt);
  EXPECT_EQ(session_->generation(), 4u);
  EXPECT_FALSE(session_->current_access_token());
  EXPECT_FALSE(session_->refresh_token_with_generation().refresh);
  EXPECT_EQ(session_->refresh_token_with_generation().generation, 4u);

  auto none = async::run_test(rt_, [&] { return ensure_access_token(session_); });
  EXPECT_EQ(none, std::unexpected(TokenError::no_session()));
}

TEST_F(TokenSessionTest, RestoreTakesTheVaultsPairOnlyWhenItDiffers) {
  ASSERT_TRUE(session_->restore_session_from_vault());
  EXPECT_EQ(session_->generation(), 0u) << "nothing anywhere";

  const TokenPair p = pair_of("u-1", kNow, "r-1");
  ASSERT_TRUE(vault_.store()->vault_store_tokens(p));
  ASSERT_TRUE(session_->restore_session_from_vault());
  EXPECT_EQ(session_->generation(), 1u);
  EXPECT_EQ(session_->peek_token_pair(), p);

  ASSERT_TRUE(session_->restore_session_from_vault());
  EXPECT_EQ(session_->generation(), 1u) << "same pair";

  ASSERT_TRUE(vault_.store()->vault_clear_tokens());
  ASSERT_TRUE(session_->restore_session_from_vault());
  EXPECT_EQ(session_->generation(), 2u);
  EXPECT_FALSE(session_->peek_token_pair());

  session_->set_token_pair(p);
  ASSERT_TRUE(vault_.store()->vault_close());
  auto failed = session_->restore_session_from_vault();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "传输：存储 IO：vault 已关闭；仅允许重新打开后访问");
  EXPECT_EQ(session_->generation(), 3u);
  EXPECT_EQ(session_->peek_token_pair(), p);
}

TEST_F(TokenSessionTest, CommitRaisesTheEpochThenWritesTheVaultThenInstallsThePair) {
  const TokenPair old_pair = pair_of("u-0", kNow, "r-0");
  session_->set_token_pair(old_pair);
  std::optional<TokenPair> vault_at_epoch = TokenPair{};
  std::optional<TokenPair> memory_at_vault_write;
  hooks_->on_identity_write = [&] { vault_at_epoch = vault_.tokens(); };
  vault_.files().set_on_write([&] { memory_at_vault_write = session_->peek_token_pair(); });

  const TokenPair p = pair_of("u-1", kNow + 120, "r-1");
  auto epoch = commit(p);
  vault_.files().set_on_write(nullptr);
  ASSERT_TRUE(epoch) << epoch.error().display();
  EXPECT_EQ(*epoch, 1u);
  const std::vector<std::string> calls{"transition", "assembly_guard", "teardown",
                                       "transition", "identity_write", "finish 1/2 in"};
  EXPECT_EQ(hooks_->calls(), calls);
  EXPECT_FALSE(vault_at_epoch) << "the epoch rises before anything is written";
  EXPECT_EQ(memory_at_vault_write, old_pair) << "the vault is written before memory";
  EXPECT_EQ(vault_.tokens_on_disk(), p);
  EXPECT_EQ(session_->peek_token_pair(), p);
  EXPECT_EQ(session_->generation(), 2u);
  EXPECT_EQ(session_->clock_offset_secs(), 120);
  EXPECT_TRUE(ended_.taken().empty());
}

TEST_F(TokenSessionTest, CommitTakesTheClockOffsetClampedToADay) {
  struct Case {
    std::string access;
    std::int64_t offset;
  } cases[] = {
      {jwt_at("u", kNow + 3 * kDay, kNow + 3 * kDay + 900), kDay},
      {jwt_at("u", kNow - 3 * kDay, kNow - 3 * kDay + 900), -kDay},
      {jwt(R"({"sub":"u","exp":1})"), -kDay},  // no "iat": the offset stays
      {jwt_at("u", kNow - 5, kNow + 900), -5},
      {jwt(R"({"sub":"u","iat":-9223372036854775808,"exp":0})"), -kDay},
      {jwt(R"({"sub":"u","iat":9223372036854775807,"exp":0})"), kDay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access);
    ASSERT_TRUE(commit(pair(c.access, "r")));
    EXPECT_EQ(session_->clock_offset_secs(), c.offset);
  }
}

TEST_F(TokenSessionTest, AVaultFailureEndsTheCommitAsAForcedSignOut) {
  ASSERT_TRUE(commit(pair_of("u-1", kNow, "r-1")));
  hooks_->clear();
  vault_.files().fail_next(1);

  auto failed = commit(pair_of("u-2", kNow, "r-2"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "传输：存储 IO：No space left on device");
  EXPECT_FALSE(session_->peek_token_pair());
  EXPECT_FALSE(vault_.tokens());
  EXPECT_FALSE(vault_.tokens_on_disk());
  EXPECT_EQ(session_->generation(), 2u);
  EXPECT_EQ(hooks_->calls().back(), "finish 2/4 out");
  const auto ended = ended_.taken();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].auth_epoch, 2u);
  EXPECT_FALSE(ended[0].suspension);
}

TEST_F(TokenSessionTest, ARefusedTransitionChangesNothing) {
  const TokenPair p = pair_of("u-1", kNow, "r-1");
  ASSERT_TRUE(commit(p));
  hooks_->clear();
  const std::string stale = "认证变更已被更新的 session transition 取代，拒绝陈旧身份写入";
  hooks_->refuse(stale);

  auto refused = commit(pair_of("u-2", kNow, "r-2"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TokenError::lifecycle(stale));
  EXPECT_EQ(refused.error().display(), "认证生命周期：" + stale);
  const std::vector<std::string> calls{"transition", "assembly_guard", "teardown", "transition", "identity_write"};
  EXPECT_EQ(hooks_->calls(), calls) << "the teardown has run; nothing is finished";
  EXPECT_EQ(session_->peek_token_pair(), p);
  EXPECT_EQ(vault_.tokens_on_disk(), p);
  EXPECT_EQ(session_->generation(), 1u);
  EXPECT_TRUE(ended_.taken().empty());
}

TEST_F(TokenSessionTest, ConcurrentCommitsRunOneAfterTheOther) {
  const TokenPair a = pair_of("u-a", kNow, "r-a");
  const TokenPair b = pair_of("u-b", kNow, "r-b");
  auto both = async::run_test(rt_, [&]() -> awaitable<std::pair<Epoch, Epoch>> {
    // The runtime itself, not this coroutine's strand: the tasks run in parallel.
    auto ex = rt_.executor();
    auto first = async::spawn(ex, "commit.a", [&] { return commit_session_tokens(session_, a); });
    auto second = async::spawn(ex, "commit.b", [&] { return commit_session_tokens(session_, b); });
    auto ra = co_await first.join();
    auto rb = co_await second.join();
    co_return std::pair<Epoch, Epoch>{std::move(ra.value()), std::move(rb.value())};
  });
  ASSERT_TRUE(both.first);
  ASSERT_TRUE(both.second);
  EXPECT_NE(*both.first, *both.second);
  const TokenPair& last = *both.first > *both.second ? a : b;
  EXPECT_EQ(session_->peek_token_pair(), last);
  EXPECT_EQ(vault_.tokens_on_disk(), last);
  EXPECT_EQ(session_->generation(), 2u);
  // Each commit's calls stay together.
  const auto calls = hooks_->calls();
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(calls[5].substr(0, 7), "finish ");
}

TEST_F(TokenSessionTest, DiscardEndsOnlyTheSessionItWasMeantFor) {
  const TokenPair p = pair_of("u-1", kNow, "r-1");
  ASSERT_TRUE(commit(p));
  const std::uint64_t generation = session_->generation();
  hooks_->clear();

  EXPECT_EQ(discard(generation - 1), std::unexpected(TokenError::session_changed()));
  const std::string shutdown = "process shutdown commit is already in progress";
  hooks_->refuse(shutdown);
  EXPECT_EQ(discard(generation), std::unexpected(TokenError::lifecycle(shutdown)));
  EXPECT_EQ(session_->peek_token_pair(), p);
  EXPECT_EQ(vault_.tokens_on_disk(), p);
  EXPECT_TRUE(ended_.taken().empty());
  hooks_->refuse(std::nullopt);
  hooks_->clear();

  // The vault clear fails: the session still ends.
  vault_.files().fail_next(1);
  const AccountSuspension suspension{1893456000250, "暂停使用"};
  ASSERT_TRUE(discard(generation, suspension));
  EXPECT_FALSE(session_->peek_token_pair());
  EXPECT_EQ(session_->generation(), generation + 1);
  const std::vector<std::string> calls{"identity_write(forced)", "finish 2/3 out"};
  EXPECT_EQ(hooks_->calls(), calls);
  const auto ended = ended_.taken();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].auth_epoch, 2u);
  EXPECT_EQ(ended[0].suspension, suspension);
  bool warned = false;
  for (const std::string& line : capture_.lines()) {
    if (line.find("清除失效 refresh token 的 vault 记录失败") == std::string::npos) continue;
    warned = true;
    EXPECT_NE(line.find(R"("level":"WARN")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"x("error":"Io(\"No space left on device\")")x"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("target":"sorvane_client_lib::kernel::token")"), std::string::npos) << line;
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace sorvane::token
