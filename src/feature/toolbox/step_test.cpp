// The toolbox step of post-login assembly, the jobs it starts, readiness and
// the sign-out rows, all through the feature's registration.

#include "feature/toolbox/mod.hpp"

#include <gtest/gtest.h>

#include "app/supervise/loop_context.hpp"
#include "app/supervise/mailbox.hpp"
#include "app/teardown/teardown.hpp"
#include "feature/toolbox/alert_access.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "feature/toolbox/register.hpp"
#include "feature/toolbox/testing.hpp"

namespace sorvane::toolbox {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class ToolboxStepTest : public ToolboxTest {
 public:
  ToolboxStepTest() {
    shell_.states().manage(registry_);
    features_.add("toolbox", &register_toolbox);
    EXPECT_TRUE(features_.register_states(shell_.states(), {}, INT_MIN, INT_MAX));
    auto channel = async::Channel<FocusTick>::create(8);
    ticks_ = std::move(channel.sender);
    auto [mailbox, capacity] = supervise::new_task_mailbox(std::move(channel.receiver), 8);
    inputs_ = std::make_shared<supervise::SessionInputs>(supervise::SessionInputs{*lease_, ids::new_uuid_v4(), clock_});
    inputs_->mailboxes.emplace("toolbox.engine", supervise::erase_mailbox(mailbox));
  }
  ~ToolboxStepTest() override {
    registry_.begin_session_transition();
    run([&] { return teardown::logout_teardown(shell_, teardown::TeardownEnv{clock_, rt_.blocking()}); });
  }

  ToolboxStep step() {
    return ToolboxStep{&shell_,
                       supervise::SessionStart{rt_.executor(), inputs_, shell_.states().try_get<registry::FeatureSteps>()},
                       *pool_,
                       cipher_,
                       transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", 1s, 1s),
                       ensure_};
  }
  std::shared_ptr<ToolboxStateSlot> state_slot() { return shell_.states().try_get<ToolboxStateSlot>(); }

  registry::FeatureRegistry features_;
  std::shared_ptr<supervise::SessionInputs> inputs_;
  async::Sender<FocusTick> ticks_;
  session::EnsureAccessToken ensure_ = []() -> boost::asio::awaitable<std::expected<std::string, token::TokenError>> {
    co_return std::unexpected(token::TokenError{token::TokenError::Kind::NoSession});
  };
};

TEST_F(ToolboxStepTest, PublishesTheToolboxAndStartsItsJobs) {
  shell_.states().try_get<ToolboxActiveFlag>()->set(true);
  ASSERT_TRUE(run([&] { return set_meta_value(*pool_, "toolbox_timer_config", R"({"duration_minutes":50})"); }));
  ASSERT_TRUE(run([&] { return run_toolbox_step(step()); }));

  auto context = run([&] { return state_slot()->get(); });
  ASSERT_TRUE(context);
  EXPECT_EQ(context->user_id, kUserId);
  EXPECT_TRUE(context->sync->is_active()) << "the page said it is active before this sign-in";
  EXPECT_EQ(context->engine->with_core([](EngineCore& c) { return c.pomodoro.duration_minutes; }), 50u) << "seeded";
  auto runtime = run([&] { return shell_.states().try_get<ToolboxRuntimeSlot>()->get(); });
  ASSERT_TRUE(runtime);
  ASSERT_EQ(runtime->tasks.size(), 2u);
  EXPECT_EQ(runtime->tasks[0].name(), "toolbox.engine");
  EXPECT_EQ(runtime->tasks[1].name(), "toolbox.sync");

  // The engine runs on the session's clock and hears the focus ticks. Both
  // loops sleep on that clock between their steps.
  run([&] { return clock_->wait_for_sleepers(2); });
  context->engine->with_core([&](EngineCore& c) { start_pomodoro(c, now()); });
  clock_->advance(1s);
  ASSERT_TRUE(events_.wait_for("toolbox:timer", 1));
  run([&] { return clock_->wait_for_sleepers(2); });
  ASSERT_TRUE(ticks_.try_send(FocusTick{"a", "t", true, false}));
  clock_->advance(1s);  // queued ticks are served before the tick
  ASSERT_TRUE(events_.wait_for("toolbox:timer", 2));
  EXPECT_TRUE(context->engine->with_core([](EngineCore& c) { return c.last_tick_at_ms.has_value(); }));

  // The settings file's pomodoro group reaches the same engine.
  auto store = toolbox_pomodoro_store(shell_);
  // The store takes the id by reference: it must outlive the call.
  const std::string user(kUser), other("7d3c2b1a-0f9e-4d8c-b7a6-958473625140");
  auto config = run([&] { return store->get_timer_config(user); });
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->duration_minutes, 50u);
  EXPECT_EQ(run([&] { return store->get_timer_config(other); }).error().code, "not_ready");

  // Readiness: the id as given, only for the published user and epoch.
  run([&] { return announce_toolbox_ready(shell_, [] { return false; }, std::string(kUser)); });
  run([&] { return announce_toolbox_ready(shell_, [] { return true; }, "7d3c2b1a-0f9e-4d8c-b7a6-958473625140"); });
  run([&] { return announce_toolbox_ready(shell_, [] { return true; }, "not a uuid"); });
  EXPECT_EQ(events_.count("toolbox:runtime-ready"), 0u);
  const std::string upper = "0B6BD7E0-1C2D-4E5F-8A9B-0C1D2E3F4A5B";
  run([&] { return announce_toolbox_ready(shell_, [] { return true; }, upper); });
  EXPECT_EQ(events_.of("toolbox:runtime-ready"), std::vector<std::string>{R"({"user_id":")" + upper + R"("})"});

  // Sign-out: the loops end, the slots empty, the flag clears.
  registry_.begin_session_transition();
  run([&] { return teardown::logout_teardown(shell_, teardown::TeardownEnv{clock_, rt_.blocking()}); });
  EXPECT_FALSE(run([&] { return state_slot()->get(); }));
  EXPECT_FALSE(run([&] { return shell_.states().try_get<ToolboxRuntimeSlot>()->get(); }));
  EXPECT_FALSE(shell_.states().try_get<ToolboxActiveFlag>()->get());
  EXPECT_TRUE(runtime->tasks[0].is_finished());
  EXPECT_TRUE(runtime->tasks[1].is_finished());
  EXPECT_EQ(logged("toolbox EngineLoop 退出（cancel）"), 1u);
}

TEST_F(ToolboxStepTest, ASchemaFailureLeavesTheToolboxNotReady) {
  ASSERT_TRUE(exec_script("DROP INDEX idx_toolbox_todos_local_dirty; CREATE TABLE idx_toolbox_todos_local_dirty (x)"));
  ASSERT_TRUE(run([&] { return run_toolbox_step(step()); }));
  EXPECT_FALSE(run([&] { return state_slot()->get(); }));
  EXPECT_FALSE(run([&] { return shell_.states().try_get<ToolboxRuntimeSlot>()->get(); }));
  EXPECT_EQ(logged("toolbox migrate 失败：slot 留 None（toolbox 命令 not_ready），不拖死装配"), 1u);
}

TEST_F(ToolboxStepTest, AChangedSessionPublishesNothing) {
  registry_.begin_session_transition();
  auto done = run([&] { return run_toolbox_step(step()); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "认证 session 已切换，拒绝发布 toolbox runtime");
  EXPECT_FALSE(run([&] { return state_slot()->get(); }));
}

TEST_F(ToolboxStepTest, APanickingSyncLoopIsRestarted) {
  ensure_ = []() -> boost::asio::awaitable<std::expected<std::string, token::TokenError>> {
    throw std::runtime_error("boom");
    co_return std::string();
  };
  ASSERT_TRUE(run([&] { return run_toolbox_step(step()); }));
  // The engine sleeps towards its tick; the supervisor towards the restart.
  run([&] { return clock_->wait_for_sleepers(2); });
  auto restarts = [&] {
    std::size_t n = 0;
    for (const std::string& line : capture_.lines()) {
      n += line.find(R"("task":"toolbox.sync")") != std::string::npos &&
           line.find(R"("reason":"panic")") != std::string::npos;
    }
    return n;
  };
  EXPECT_EQ(restarts(), 1u);
  clock_->advance(1s);  // past the first restart delay
  run([&] { return clock_->wait_for_sleepers(2); });
  EXPECT_EQ(restarts(), 2u);
}


// The alert actions reach the published toolbox through the registered access.
TEST_F(ToolboxStepTest, TheAlertActionsStartAFocusPhaseOfThePublishedToolbox) {
  auto access = shell_.states().try_get<alert::ToolboxAccess>();
  ASSERT_TRUE(access);
  EXPECT_FALSE(run([&] { return access->acquire_toolbox_context(shell_); })) << "nothing published yet";
  ASSERT_TRUE(run([&] { return run_toolbox_step(step()); }));
  run([&] { return clock_->wait_for_sleepers(2); });  // the engine's first tick is done

  auto hold = run([&] { return access->acquire_toolbox_context(shell_); });
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->commit_toolbox_change(), std::unexpected(std::string("no change")));
  ASSERT_TRUE(hold->start_pomodoro_focus(now()));
  EXPECT_EQ(events_.count("toolbox:timer"), 0u) << "nothing is sent before the commit";
  ASSERT_TRUE(hold->commit_toolbox_change());
  ASSERT_EQ(events_.count("toolbox:timer"), 1u);
  EXPECT_NE(events_.of("toolbox:timer")[0].find(R"("phase":"focus","is_running":true)"), std::string::npos);
  EXPECT_EQ(hold->start_pomodoro_focus(now()), std::unexpected(std::string("当前计时状态不允许该操作")));
  hold.reset();  // the read guard goes before sign-out takes the slot

  ASSERT_TRUE(run([&] { return access->open_toolbox_window(shell_); }));
  EXPECT_TRUE(shell_.windows().state("toolbox")->visible);
  ASSERT_TRUE(shell_.windows().destroy("toolbox"));
  registry_.begin_session_transition();
  run([&] { return teardown::logout_teardown(shell_, teardown::TeardownEnv{clock_, rt_.blocking()}); });
  EXPECT_FALSE(run([&] { return access->acquire_toolbox_context(shell_); }));
  EXPECT_EQ(run([&] { return access->open_toolbox_window(shell_); }), std::unexpected(std::string("toolbox_not_ready")));
}

TEST(ToolboxWorkerAlerts, KeepTextsTagKindAndSession) {
  const struct {
    AlertKind ours;
    alert::AlertKind theirs;
  } kinds[] = {{AlertKind::pomodoro_focus, alert::AlertKind::pomodoro_focus},
               {AlertKind::pomodoro_break, alert::AlertKind::pomodoro_break},
               {AlertKind::reminder, alert::AlertKind::reminder}};
  for (const auto& k : kinds) {
    async::CancellationToken token;
    bool current = true;
    alert::Alert a = to_worker_alert(Alert{"T", "B", "tag-1", k.ours, token, [&] { return current; }});
    EXPECT_EQ(a.kind, k.theirs);
    EXPECT_EQ((std::tuple{a.title, a.body, a.tag}), (std::tuple{std::string("T"), std::string("B"), std::string("tag-1")}));
    EXPECT_FALSE(alert::session_ended(a));
    current = false;
    EXPECT_TRUE(alert::session_ended(a)) << "the same probe";
    current = true;
    token.cancel();
    EXPECT_TRUE(alert::session_ended(a)) << "the same token";
  }
  EXPECT_FALSE(to_worker_alert(Alert{}).lease_check) << "no probe stays no probe";
  EXPECT_EQ(from_worker_outcome(alert::AlertOutcome::System), AlertOutcome::system);
  EXPECT_EQ(from_worker_outcome(alert::AlertOutcome::Popup), AlertOutcome::popup);
  EXPECT_EQ(from_worker_outcome(alert::AlertOutcome::Nothing), AlertOutcome::nothing);
}

}  // namespace
}  // namespace sorvane::toolbox
