#include "app/update/session_hooks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "app/supervise/testing.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::session {
namespace {

using boost::asio::awaitable;

constexpr std::string_view kUser = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293";

struct NullEvents : platform::EventSink {
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

class Hooks : public ::testing::Test {
 protected:
  Hooks() {
    SessionHookServices services;
    services.report_auth_state = [this](std::uint64_t epoch,
                                        bool authenticated) -> awaitable<std::expected<void, std::string>> {
      std::lock_guard lock(mutex);
      reports.emplace_back(epoch, authenticated);
      if (refuse_reports) co_return std::unexpected(std::string("update actor closed"));
      co_return std::expected<void, std::string>{};
    };
    services.logout_teardown = [this]() -> awaitable<void> {
      teardowns.fetch_add(1);
      co_return;
    };
    services.logout_teardown_event = [this](std::uint64_t epoch) -> awaitable<void> {
      teardown_event.set_value(epoch);
      co_return;
    };
    hooks = std::make_shared<ShellAuthSessionHooks>(app, registry, guard, std::move(services));
  }

  async::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  NullEvents events;
  platform::Shell app{events, rt.executor()};
  AuthLifecycleWord word;
  AuthSessionLeaseRegistry registry{word};
  AssemblyGuard guard;
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, bool>> reports;
  bool refuse_reports = false;
  std::atomic<int> teardowns{0};
  std::promise<std::uint64_t> teardown_event;
  std::shared_ptr<AuthSessionHooks> hooks;
};

// A sign-in as the token source drives it, then assembly publishes its lease.
TEST_F(Hooks, SignInThroughTheHooksLetsAssemblyPublish) {
  logging::LogCapture capture;
  auto write = async::run_test(rt, [&]() -> awaitable<std::expected<IdentityWrite, std::string>> {
    std::uint64_t t = hooks->begin_session_transition();
    auto held = co_await hooks->lock_assembly_guard();
    EXPECT_FALSE(guard.try_lock());
    auto w = hooks->begin_identity_write(t);
    if (w) co_await hooks->finish_identity_change(w->auth_epoch, w->transition, true);
    co_return w;
  });
  ASSERT_TRUE(write);
  EXPECT_TRUE(guard.try_lock());
  EXPECT_EQ(write->auth_epoch, 1u);
  EXPECT_EQ(word.epoch(), 1u);
  EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, bool>>{{1, true}}));
  EXPECT_EQ(registry.snapshot().authenticated_epoch, 1u);
  EXPECT_TRUE(registry.publish_runtime_lease(app, 1, kUser));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(Hooks, OvertakenCompletionIsLoggedAndNotRecorded) {
  logging::LogCapture capture;
  std::uint64_t t = hooks->begin_session_transition();
  auto write = hooks->begin_identity_write(t);
  ASSERT_TRUE(write);
  hooks->begin_session_transition();
  // An identity write for the overtaken transition is refused with its text.
  auto stale = hooks->begin_identity_write(t);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), kStaleIdentityWriteText);

  refuse_reports = true;
  async::run_test(rt, [&]() -> awaitable<void> {
    co_await hooks->finish_identity_change(write->auth_epoch, write->transition, true);
  });
  EXPECT_FALSE(registry.snapshot().authenticated_epoch);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The refused report comes first and does not stop the operation.
  EXPECT_NE(lines[0].find("更新 actor 认证状态通知失败"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("error":"update actor closed","auth_epoch":1,"authenticated":true)"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("忽略已被更新认证意图取代的 authenticated completion"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("auth_epoch":1,"runtime_ticket":1)"), std::string::npos) << lines[1];
}

TEST_F(Hooks, SignOutStartsTheTeardownEventWithoutWaiting) {
  auto write = hooks->begin_identity_write(std::nullopt);
  ASSERT_TRUE(write);
  auto event = teardown_event.get_future();
  async::run_test(rt, [&]() -> awaitable<void> {
    co_await hooks->finish_identity_change(write->auth_epoch, write->transition, false);
  });
  ASSERT_EQ(event.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(event.get(), write->auth_epoch);
  EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, bool>>{{write->auth_epoch, false}}));
  EXPECT_FALSE(registry.snapshot().authenticated_epoch);

  async::run_test(rt, [&]() -> awaitable<void> { co_await hooks->run_logout_teardown(); });
  EXPECT_EQ(teardowns.load(), 1);
}

// The hooks over the real teardown, with the states it reaches.
class HooksWithTeardown : public ::testing::Test {
 protected:
  HooksWithTeardown() {
    app.states().manage(AuthSessionLeaseRegistry(word));
    app.states().manage(AssemblyGuard());
    SessionHookServices services;
    services.report_auth_state = [](std::uint64_t, bool) -> awaitable<std::expected<void, std::string>> {
      co_return std::expected<void, std::string>{};
    };
    use_account_teardown(services, app, {std::make_shared<async::SystemClock>(), rt.blocking()});
    hooks = std::make_shared<ShellAuthSessionHooks>(app, registry(), *app.states().try_get<AssemblyGuard>(),
                                                    std::move(services));
  }
  AuthSessionLeaseRegistry& registry() { return *app.states().try_get<AuthSessionLeaseRegistry>(); }

  async::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  lifecycle_testing::RecordedEvents events;
  platform::Shell app{events, rt.executor()};
  AuthLifecycleWord word;
  std::shared_ptr<AuthSessionHooks> hooks;
};

TEST_F(HooksWithTeardown, AnIdentityChangeEndsThePreviousSessionAndASignOutRunsTheTeardownForItsEpoch) {
  auto first = lifecycle_testing::signed_in_lease(registry(), app);
  async::run_test(rt, [&]() -> awaitable<void> { co_await hooks->run_logout_teardown(); });
  EXPECT_FALSE(first.commit_gate.is_current());
  EXPECT_EQ(events.payloads_of("app-icon:shared-invalidated").size(), 1u);

  auto second = lifecycle_testing::signed_in_lease(registry(), app);
  auto write = hooks->begin_identity_write(std::nullopt);
  ASSERT_TRUE(write);
  async::run_test(rt, [&]() -> awaitable<void> {
    co_await hooks->finish_identity_change(write->auth_epoch, write->transition, false);
  });
  ASSERT_TRUE(events.wait_for("app-icon:shared-invalidated", 2));
  EXPECT_FALSE(second.commit_gate.is_current());
}

}  // namespace
}  // namespace sorvane::session
