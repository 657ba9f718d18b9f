// The two periodic refresh tasks of a signed-in account, each run alone on a
// manual clock with a scripted preferences cache: which token failures end
// the settings task and which only cost a tick, when the account
// preferences are reconciled, and what the pages are told.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/assembly/preferences_step.hpp"
#include "app/assembly/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::assembly {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Lines = std::vector<std::string>;
using lifecycle_testing::logged;

constexpr std::string_view kExitLine = "per-app-settings 周期 refresh task 退出（cancel）";

class PeriodicRefresh : public SignInServiceTest {
 protected:
  void SetUp() override {
    SignInServiceTest::SetUp();
    // Renewals fail as a dropped connection does.
    script("sorvane.v1.AuthService/Refresh", R"({"drop":{}})");
    world_ = std::make_unique<World>(service().base_url());
  }
  void TearDown() override { world_.reset(); }

  // Signs in with an access token of 100 s; the inputs of a task for the
  // lease of that sign-in.
  PeriodicInputs inputs(std::shared_ptr<ScriptedPreferences>& cache) {
    World& w = *world_;
    auto session = w.session_context(w.sign_in(kUser, token::testing::jwt_at(kUser, kNow, kNow + 100, "A")));
    cache = std::make_shared<ScriptedPreferences>(w.clock());
    return PeriodicInputs{session, cache, w.state<auth::AuthState>()->transport,
                          db::Pool(w.runtime().blocking(), {.open = {.path = ":memory:"}}),
                          session->lease.cancel.child()};
  }

  static std::string renewed_token() { return token::testing::jwt_at(kUser, kNow, kNow + 9000, "B"); }

  std::unique_ptr<World> world_;
};

struct TokenFailure {
  std::string name;
  // Done to the sign-in before the first round asks for a token.
  std::function<awaitable<void>(World&)> cause;
  bool task_goes_on;
};

TEST_F(PeriodicRefresh, OnlyATransientTokenFailureLetsTheSettingsTaskGoOn) {
  const std::vector<TokenFailure> cases{
      {"the network is down while the token needs renewing", [](World&) -> awaitable<void> { co_return; }, true},
      {"a sign-out", [](World& w) -> awaitable<void> { co_await w.sign_out(); }, false},
      {"the session became stale",
       [](World& w) -> awaitable<void> {
         w.state<session::AuthSessionLeaseRegistry>()->begin_session_transition();
         co_return;
       },
       false},
      {"a token of another account",
       [](World& w) -> awaitable<void> {
         w.tokens()->set_token_pair(vault::TokenPair{access_token(kOther), "refresh-other"});
         co_return;
       },
       false},
  };
  for (const TokenFailure& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service().reset());
    script("sorvane.v1.AuthService/Refresh", R"({"drop":{}})");
    world_ = std::make_unique<World>(service().base_url());
    World& w = *world_;
    logging::LogCapture capture;
    std::shared_ptr<ScriptedPreferences> cache;
    PeriodicInputs in = inputs(cache);
    // Sixty of the token's hundred seconds pass: the first round must renew it.
    w.clock().advance(60s);
    const auto t0 = w.clock().now();
    const bool went_on = w.run([&]() -> awaitable<bool> {
      auto task = async::spawn(w.runtime().executor(), "refresh", [in] { return run_periodic_app_settings_refresh(in); });
      co_await c.cause(w);
      // A sign-out may end the task before its first tick.
      auto first = co_await async::select(task.wait(), w.clock().pass(t0, 30s));
      if (first.index() == 0) co_return false;
      auto next = co_await async::select(task.wait(), w.clock().wait_for_deadline(t0 + 60s));
      if (next.index() == 0) co_return false;
      script("sorvane.v1.AuthService/Refresh",
             R"({"message":{"accessToken":")" + renewed_token() + R"(","refreshToken":"R2"}})");
      w.clock().advance_to(t0 + 60s);
      // The third tick's wait: the second round is over.
      co_await w.clock().wait_for_deadline(t0 + 90s);
      in.token.cancel();
      co_await task.wait();
      co_return true;
    });
    EXPECT_EQ(went_on, c.task_goes_on);
    const Lines asked = went_on ? Lines{"preferences " + renewed_token(), "settings " + renewed_token()} : Lines{};
    EXPECT_EQ(cache->calls(), asked);
    EXPECT_EQ(logged(capture, kExitLine).size(), 1u);
  }
}

TEST_F(PeriodicRefresh, AccountPreferencesAreReconciledAtOnceThenTenMinutesAfterASuccessAndTwoAfterAFailure) {
  World& w = *world_;
  std::shared_ptr<ScriptedPreferences> cache;
  PeriodicInputs in = inputs(cache);
  cache->reconciles = {std::unexpected("down"), true};
  // Renewed once by the first round; every later round uses it.
  script("sorvane.v1.AuthService/Refresh",
         R"({"message":{"accessToken":")" + renewed_token() + R"(","refreshToken":"R2"}})");
  const auto t0 = w.clock().now();
  w.run([&]() -> awaitable<void> {
    auto task = async::spawn(w.runtime().executor(), "refresh",
                             [in] { return run_periodic_account_preferences_refresh(in); });
    for (auto at = t0; at < t0 + 750s; at += 30s) co_await w.clock().pass(at, 30s);
    co_await w.clock().wait_for_deadline(t0 + 780s);
    in.token.cancel();
    co_await task.wait();
  });
  EXPECT_EQ(cache->calls(), (Lines{"reconcile at 0", "reconcile at 120", "reconcile at 720"}));
}

struct SettingsRound {
  std::string name;
  std::expected<AppSettingsRefresh, RefreshFailure> reply;
  std::vector<BlacklistInterval> intervals;  // what the cache holds after it
  bool pages_told;
};

TEST_F(PeriodicRefresh, ASettingsRoundTellsThePagesOnlyWhenTheSettingsOrTheMirrorChanged) {
  const std::vector<BlacklistInterval> hidden{{"a.exe", 1000, 2000}};
  const std::vector<SettingsRound> cases{
      {"the same settings and intervals", AppSettingsRefresh{true, false}, {}, false},
      {"changed settings", AppSettingsRefresh{true, true}, {}, true},
      {"only the mirror differs", AppSettingsRefresh{true, false}, hidden, true},
      {"a reply the cache did not take", AppSettingsRefresh{false, true}, hidden, false},
      {"a failed refresh", std::unexpected(RefreshFailure{"down", "Transport"}), hidden, false},
  };
  for (const SettingsRound& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service().reset());
    script_sign_in();
    world_ = std::make_unique<World>(service().base_url());
    World& w = *world_;
    // A first sign-in leaves the account's tables, with an empty mirror.
    ASSERT_TRUE(w.attempt(w.sign_in()));
    w.run(w.sign_out());
    auto session = w.session_context(w.sign_in());
    auto cache = std::make_shared<ScriptedPreferences>(w.clock());
    cache->settings_reply = c.reply;
    cache->intervals = c.intervals;
    PeriodicInputs in{session, cache, w.state<auth::AuthState>()->transport,
                      db::Pool(w.runtime().blocking(), {.open = {.path = (w.account() / "data.db").string()}}),
                      session->lease.cancel.child()};
    const auto t0 = w.clock().now();
    w.run([&]() -> awaitable<void> {
      auto task = async::spawn(w.runtime().executor(), "refresh", [in] { return run_periodic_app_settings_refresh(in); });
      co_await w.clock().pass(t0, 30s);
      co_await w.clock().wait_for_deadline(t0 + 60s);
      in.token.cancel();
      co_await task.wait();
    });
    EXPECT_EQ(w.events().payloads_of("appsettings:changed"), c.pages_told ? Lines{"null"} : Lines{});
    const std::string mirrored = c.reply && c.reply->committed && !c.intervals.empty() ? "a.exe" : "";
    EXPECT_EQ(w.query("SELECT COALESCE(GROUP_CONCAT(bundle_id), '') FROM app_blacklist_intervals"), Lines{mirrored});
  }
}

struct Evaluation {
  std::string name;
  Outcome reconcile;
  Outcome sync;
  std::int32_t limit_after_failed_sync;
  std::vector<std::string> events;
};

TEST_F(PeriodicRefresh, WhatAnAccountPreferencesRoundTellsThePages) {
  const Lines prefs{"prefs:changed"};
  const std::vector<Evaluation> cases{
      {"nothing changed, the sync failed", false, std::unexpected("down"), 4, {}},
      {"the reconcile changed them", true, std::unexpected("down"), 4, prefs},
      {"a sync without changed applications", std::unexpected("down"), false, 4, prefs},
      {"a sync that changed applications", std::unexpected("down"), true, 4, {"prefs:changed", "appsettings:changed"}},
      {"a failed sync that changed the limit", std::unexpected("down"), std::unexpected("rejected"), 7, prefs},
  };
  for (const Evaluation& c : cases) {
    SCOPED_TRACE(c.name);
    world_ = std::make_unique<World>(service().base_url());
    World& w = *world_;
    std::shared_ptr<ScriptedPreferences> cache;
    PeriodicInputs in = inputs(cache);
    cache->reconciles = {c.reconcile};
    cache->syncs = {c.sync};
    cache->limit_after_failed_sync = c.limit_after_failed_sync;
    const auto t0 = w.clock().now();
    w.run([&]() -> awaitable<void> {
      auto task = async::spawn(w.runtime().executor(), "refresh",
                               [in] { return run_periodic_account_preferences_refresh(in); });
      // The first evaluation runs at once; then the task waits for a tick.
      co_await w.clock().wait_for_deadline(t0 + 30s);
      in.token.cancel();
      co_await task.wait();
    });
    Lines names;
    for (const auto& [event, payload] : w.events().all()) {
      if (event == "prefs:changed" || event == "appsettings:changed") names.push_back(event);
    }
    EXPECT_EQ(names, c.events);
  }
}

}  // namespace
}  // namespace sorvane::assembly
