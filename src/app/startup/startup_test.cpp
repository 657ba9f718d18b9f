#include "app/startup/startup.hpp"

#include "app/session_payloads/session_payloads.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/transport.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

namespace sorvane::startup {
namespace {

using namespace std::chrono_literals;
using token::TokenError;
using Attempt = std::expected<std::string, FetchUserError>;

Attempt failed_with(TokenError e) { return std::unexpected(FetchUserError{std::move(e)}); }
Attempt failed_with(std::string code) { return std::unexpected(FetchUserError{std::move(code)}); }

TEST(AutoLogin, ClassifiesEachOutcome) {
  EXPECT_EQ(classify_auto_login_outcome(Attempt("u1")), (Classified{Verdict::signed_in, "u1"}));
  EXPECT_EQ(classify_auto_login_outcome(failed_with(TokenError::transport("down"))).verdict, Verdict::retry);
  for (TokenError e : {TokenError::no_session(), TokenError::logged_out(), TokenError::lifecycle("x"),
                       TokenError::session_changed()}) {
    EXPECT_EQ(classify_auto_login_outcome(failed_with(e)).verdict, Verdict::stop) << e.display();
  }
  EXPECT_EQ(classify_auto_login_outcome(failed_with(std::string("unauthenticated"))).verdict, Verdict::stop);
  for (std::string code : {"unavailable", "internal", "deadline_exceeded"}) {
    EXPECT_EQ(classify_auto_login_outcome(failed_with(code)).verdict, Verdict::retry) << code;
  }
}

TEST(AutoLogin, BackoffGrowsToAMinuteWithAJitterBelowAQuarter) {
  Backoff low, high;
  std::vector<std::int64_t> lows, highs;
  for (int i = 0; i < 6; ++i) {
    lows.push_back(low.next([] { return 0; }).count());
    highs.push_back(high.next([] { return UINT64_MAX; }).count());
  }
  EXPECT_EQ(lows, (std::vector<std::int64_t>{5000, 10000, 20000, 40000, 60000, 60000}));
  // UINT64_MAX % quarter: the largest jitter below the quarter for these sizes.
  for (std::size_t i = 0; i < highs.size(); ++i) {
    EXPECT_GE(highs[i], lows[i]);
    EXPECT_LT(highs[i], lows[i] + lows[i] / 4);
  }
}

struct Events final : platform::EventSink {
  std::mutex mutex;
  std::vector<std::string> lines;
  void emit(std::string_view event, std::optional<std::string_view>, const json::Value& payload) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(event) + " " + json::to_text(payload));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

struct Fixture {
  async::Runtime runtime{async::Runtime::Options{.workers = 2}};
  Events events;
  platform::Shell shell{events, runtime.executor()};
  token::testing::TempVault vault;
  std::shared_ptr<token::testing::RecordingHooks> hooks = std::make_shared<token::testing::RecordingHooks>();
  std::shared_ptr<token::TokenSession> tokens = token::new_token_session(
      transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", transport::kConnectTimeout,
                                                    transport::kMainRequestTimeout),
      vault.store(), hooks, runtime.blocking());
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::vector<Attempt> script;  // answers in order; the last repeats
  std::size_t asked = 0;

  AutoLogin deps() {
    return AutoLogin{&shell, tokens,
                     [this]() -> boost::asio::awaitable<Attempt> {
                       co_return script.at(std::min(asked++, script.size() - 1));
                     },
                     clock, [] { return 0; }};
  }
  void run(std::optional<async::OneshotReceiver<std::monostate>> signal = std::nullopt) {
    async::run_test(runtime, startup_auto_login(deps(), std::move(signal)));
  }
};

TEST(AutoLogin, UnreachableThenUpAnnouncesOnce) {
  Fixture f;
  f.tokens->set_token_pair(vault::TokenPair{"a", "r"});
  f.script = {failed_with(std::string("unavailable")), failed_with(TokenError::transport("refresh")),
              failed_with(std::string("unavailable")), failed_with(std::string("unavailable")), Attempt("user-7")};
  logging::LogCapture capture;
  auto done = async::run_test(f.runtime, [&]() -> boost::asio::awaitable<bool> {
    auto task = async::spawn(f.runtime.executor(), "login", [&] { return startup_auto_login(f.deps(), std::nullopt); });
    for (auto delay : {5s, 10s, 20s, 40s}) {
      co_await f.clock->wait_for_sleepers(1);
      EXPECT_TRUE(f.events.taken().empty());
      f.clock->advance(delay);
    }
    co_return (co_await task.wait()).has_value();
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(f.asked, 5u);
  EXPECT_EQ(f.events.taken(), std::vector<std::string>{R"(auth:logged_in {"auth_epoch":1,"user_id":"user-7"})"});
  EXPECT_EQ(f.hooks->calls(),
            (std::vector<std::string>{"transition", "assembly_guard", "transition", "identity_write", "finish 1/2 in"}));
  int warnings = 0;
  for (const auto& line : capture.lines()) {
    warnings += line.find("启动 auto-login 暂不可达") != std::string::npos;
    EXPECT_EQ(line.find("\"r\""), std::string::npos) << "no token in the log";
  }
  EXPECT_EQ(warnings, 4);
}

TEST(AutoLogin, NoSessionOrARefusedOneStaysOnTheLoginPage) {
  Fixture none;
  none.script = {failed_with(TokenError::no_session())};
  none.run();
  EXPECT_EQ(none.asked, 1u);
  EXPECT_TRUE(none.events.taken().empty());
  EXPECT_EQ(none.clock->sleepers(), 0u);

  Fixture refused;
  refused.tokens->set_token_pair(vault::TokenPair{"a", "r"});
  ASSERT_TRUE(refused.vault.store()->vault_store_tokens(vault::TokenPair{"a", "r"}));
  refused.script = {failed_with(std::string("unauthenticated"))};
  refused.run();
  EXPECT_EQ(refused.asked, 1u);
  EXPECT_EQ(refused.tokens->peek_token_pair(), std::nullopt);
  EXPECT_EQ(refused.vault.tokens(), std::nullopt) << "the stored session is cleared";
  for (const auto& line : refused.events.taken()) EXPECT_FALSE(line.starts_with("auth:logged_in")) << line;
}

TEST(AutoLogin, ASessionThatChangedMeanwhileIsNotAnnounced) {
  Fixture f;
  f.tokens->set_token_pair(vault::TokenPair{"a", "r"});
  f.script = {Attempt("user-1")};
  // Another sign-in replaces the pair while the service is being asked.
  auto deps = f.deps();
  deps.fetch_current_user = [&]() -> boost::asio::awaitable<Attempt> {
    f.tokens->set_token_pair(vault::TokenPair{"b", "s"});
    co_return Attempt("user-1");
  };
  logging::LogCapture capture;
  async::run_test(f.runtime, startup_auto_login(deps, std::nullopt));
  EXPECT_TRUE(f.events.taken().empty());
  EXPECT_TRUE(capture.contains("启动 auto-login lifecycle 收口失败"));
}

TEST(AutoLogin, WaitsForTheStartSignalAndEndsWithoutOneWhenItIsDropped) {
  Fixture dropped;
  dropped.script = {Attempt("u")};
  auto pair = async::Oneshot<std::monostate>::create();
  { auto sender = std::move(pair.sender); }
  dropped.run(std::move(pair.receiver));
  EXPECT_EQ(dropped.asked, 0u);

  Fixture fired;
  fired.script = {failed_with(TokenError::no_session())};
  auto signal = async::Oneshot<std::monostate>::create();
  signal.sender.send({});
  fired.run(std::move(signal.receiver));
  EXPECT_EQ(fired.asked, 1u);
}

TEST(LogoutTask, ShowsTheMainWindowOnlyAfterAForcedSignOut) {
  for (bool forced : {false, true}) {
    Fixture f;
    f.shell.windows().create("main", false);
    std::vector<std::uint64_t> torn_down;
    async::run_test(f.runtime, run_logout_task(f.shell, 9, forced,
                                               [&](platform::Shell&, std::uint64_t epoch) -> boost::asio::awaitable<void> {
                                                 torn_down.push_back(epoch);
                                                 co_return;
                                               }));
    EXPECT_EQ(torn_down, std::vector<std::uint64_t>{9});
    EXPECT_EQ(f.shell.windows().state("main")->visible, forced);
  }
}

}  // namespace
}  // namespace sorvane::startup
