#include "kernel/token/end_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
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
using testing::jwt_at;

constexpr std::int64_t kNow = 1'700'000'000;

using Ended = std::expected<EndedSession, TokenError>;

class EndSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto transport = transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", std::chrono::seconds(1),
                                                                   std::chrono::seconds(1));
    session_ = new_token_session(transport, vault_.store(), hooks_, blocking_.blocking(),
                                 {clock_, [] { return std::uint64_t{0}; }});
    signed_in_ = secrets_.pair(jwt_at("u-1", kNow, kNow + 900), "r-1");
    other_ = secrets_.pair(jwt_at("u-2", kNow, kNow + 900), "r-2");
    ASSERT_TRUE(async::run_test(rt_, [&] { return commit_session_tokens(session_, signed_in_); }));
    hooks_->clear();
  }
  void TearDown() override {
    secrets_.expect_none_logged(capture_);
    blocking_.expect_vault_writes_here(vault_.files(), test_thread_);
  }

  Ended end(std::uint64_t generation) {
    return async::run_test(rt_, [&] { return end_session(session_, generation); });
  }

  logging::LogCapture capture_;
  async::Runtime rt_{{.workers = 2}};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  testing::OneThreadBlockingPool blocking_;
  const std::thread::id test_thread_ = std::this_thread::get_id();
  testing::TempVault vault_;
  std::shared_ptr<testing::RecordingHooks> hooks_ = std::make_shared<testing::RecordingHooks>();
  std::shared_ptr<TokenSession> session_;
  testing::SecretWatch secrets_;
  TokenPair signed_in_;
  TokenPair other_;
};

TEST_F(EndSessionTest, TearsDownRaisesTheEpochAndClearsVaultAndMemory) {
  const std::uint64_t generation = session_->generation();
  const Ended ended = end(generation);
  ASSERT_TRUE(ended) << ended.error().display();
  EXPECT_EQ(ended->auth_epoch, 2u);
  EXPECT_FALSE(ended->vault_failure);
  EXPECT_FALSE(session_->peek_token_pair());
  EXPECT_EQ(session_->generation(), generation + 1);
  EXPECT_EQ(vault_.tokens_on_disk(), std::nullopt);
  const std::vector<std::string> calls{"transition", "assembly_guard", "teardown", "transition", "identity_write",
                                       "finish 2/4 out"};
  EXPECT_EQ(hooks_->calls(), calls);

  // Signed out already, the same sign-out runs through all the same.
  const Ended again = end(session_->generation());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->auth_epoch, 3u);
}

// A sign-in lands at each wait of the sign-out: the check after that wait
// refuses, the steps after it never run, and the new session stays.
TEST_F(EndSessionTest, EachWaitIsFollowedByAGenerationCheck) {
  struct Stage {
    const char* wait;
    std::vector<std::string> calls;
  };
  const Stage stages[] = {
      {"commit lock", {}},
      {"assembly guard", {"transition", "assembly_guard"}},
      {"teardown", {"transition", "assembly_guard", "teardown"}},
  };
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.wait);
    session_->set_token_pair(signed_in_);
    const std::uint64_t generation = session_->generation();
    const std::uint64_t epoch = hooks_->epoch();
    hooks_->clear();
    auto sign_in = [&] { session_->set_token_pair(other_); };
    hooks_->on_assembly_guard = std::string_view(stage.wait) == "assembly guard" ? sign_in : std::function<void()>();
    hooks_->on_teardown = std::string_view(stage.wait) == "teardown" ? sign_in : std::function<void()>();

    const Ended ended = async::run_test(rt_, [&]() -> awaitable<Ended> {
      if (std::string_view(stage.wait) != "commit lock") co_return co_await end_session(session_, generation);
      // A commit holds the lock while the sign-out starts; its sign-in lands
      // before the lock is free again.
      auto commit = co_await session_->commit_lock().lock();
      auto sign_out = async::spawn(rt_.executor(), "sign_out", [&] { return end_session(session_, generation); });
      sign_in();
      commit.unlock();
      co_return (co_await sign_out.join()).value();
    });
    EXPECT_EQ(ended, std::unexpected(TokenError::session_changed()));
    EXPECT_EQ(hooks_->calls(), stage.calls);
    EXPECT_EQ(hooks_->epoch(), epoch);
    EXPECT_EQ(session_->peek_token_pair(), other_);
    EXPECT_EQ(vault_.tokens_on_disk(), signed_in_);
  }
}

TEST_F(EndSessionTest, ARefusedTransitionLeavesTheTokens) {
  const std::string shutdown = "process shutdown commit is already in progress";
  hooks_->refuse(shutdown);
  EXPECT_EQ(end(session_->generation()), std::unexpected(TokenError::lifecycle(shutdown)));
  EXPECT_EQ(session_->peek_token_pair(), signed_in_);
  EXPECT_EQ(vault_.tokens_on_disk(), signed_in_);
}

TEST_F(EndSessionTest, AFailedVaultWriteStillSignsOutAndTheClearIsWrittenLater) {
  vault_.files().fail_next(1);
  const Ended ended = end(session_->generation());
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->vault_failure);
  EXPECT_EQ(ended->vault_failure->display(), "存储 IO：No space left on device");
  EXPECT_FALSE(session_->peek_token_pair());
  EXPECT_EQ(vault_.tokens(), std::nullopt) << "the vault holds the clear";
  EXPECT_EQ(vault_.tokens_on_disk(), signed_in_) << "the file was not written";

  // The clear goes out with the vault's close at exit.
  ASSERT_TRUE(vault_.store()->vault_close());
  EXPECT_EQ(vault_.tokens_on_disk(), std::nullopt);
}

}  // namespace
}  // namespace sorvane::token
