#include "app/supervise/session_tasks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "app/supervise/focus_poll.hpp"
#include "app/supervise/testing.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"

namespace sorvane::supervise {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using lifecycle_testing::logged;

TEST(SupervisedTasks, TheTableHoldsTheEighteenTasksWithTheirPolicyKindAndStarter) {
  auto tasks = supervised_tasks();
  ASSERT_EQ(tasks.size(), 18u);
  std::vector<std::string_view> assembly;
  std::vector<int> kinds;
  std::vector<std::string_view> restarted, mailboxes;
  for (const TaskRow& row : tasks) {
    if (row.starter == Starter::Assembly) {
      assembly.push_back(row.name);
      kinds.push_back(row.kind);
    }
    if (row.restart_on_return) restarted.push_back(row.name);
    if (row.mailbox) mailboxes.push_back(row.name);
  }
  EXPECT_EQ(assembly, (std::vector<std::string_view>{
                          "focus.poll", "focus.sync", "focus.reward_upload", "room.focus_evidence_upload",
                          "room.membership_reconciliation", "community.creation_record_upload",
                          "social.public_focus_app_upload", "room.focus_uplink", "room.keepalive", "friend.uplink",
                          "telemetry.remote_bundle"}));
  EXPECT_EQ(kinds, (std::vector<int>{10, 30, 31, 32, 34, 35, 35, 40, 43, 41, 44}));
  EXPECT_EQ(restarted, (std::vector<std::string_view>{"focus.poll", "focus.sync", "activity_tags.sync", "notes.sync",
                                                      "calendar.sync", "toolbox.sync"}));
  EXPECT_EQ(mailboxes, (std::vector<std::string_view>{"room.focus_uplink", "friend.uplink", "toolbox.engine"}));
  EXPECT_EQ(find_supervised_task("calendar.progress_links")->starter, Starter::Calendar);
  EXPECT_EQ(find_supervised_task("calendar.typo"), nullptr);
}

class SessionTasks : public ::testing::Test {
 protected:
  async::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  lifecycle_testing::RecordedEvents events;
  platform::Shell app{events, rt.executor()};
  session::AuthSessionLeaseRegistry registry{session::AuthLifecycleWord()};
  registry::FeatureRegistry features;
  std::map<std::string, std::shared_ptr<AnyMailbox>, std::less<>> mailboxes;
  std::shared_ptr<SessionInputs> inputs;
  std::atomic<int> runs{0};
  async::Channel<std::string_view> started = async::Channel<std::string_view>::create(32);

  SessionStart start() {
    platform::StateRegistry states;
    EXPECT_TRUE(features.register_states(states, {}, 1, 1));
    inputs = std::make_shared<SessionInputs>(SessionInputs{.lease = lifecycle_testing::signed_in_lease(registry, app),
                                                           .clock = std::make_shared<async::ManualClock>(),
                                                           .mailboxes = std::move(mailboxes)});
    return SessionStart{rt.executor(), inputs, states.try_get<registry::FeatureSteps>()};
  }

  // A job that runs until its token is cancelled.
  registry::LoopFn until_cancelled() {
    return [this](registry::LoopContext& ctx) -> awaitable<void> {
      ++runs;
      (void)started.sender.try_send(ctx.task);
      co_await ctx.token.cancelled();
    };
  }
};

TEST_F(SessionTasks, ANameThatIsNoTaskIsRefusedAndAJobTakesItsRowsOrder) {
  features.add("notes", [&](registry::Feature& f) {
    register_job(f, "notes.sync", until_cancelled());
    register_job(f, "notes.synk", until_cancelled());
  });
  auto sound = features.check();
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error(), "no supervised task is named `notes.synk` (notes)");
  ASSERT_EQ(features.loops().size(), 1u);
  EXPECT_EQ(features.loops()[0].order, 13);
}

TEST_F(SessionTasks, AssemblyStartsTheRegisteredTasksOnlyAndRegistersEachAtOnce) {
  features.add("room", [&](registry::Feature& f) { register_job(f, "room.keepalive", until_cancelled()); });
  features.add("focus", [&](registry::Feature& f) { register_job(f, "focus.sync", until_cancelled()); });
  auto s = start();
  logging::LogCapture capture;
  session::SessionScope scope;
  async::CancellationToken session_token = inputs->lease.cancel;
  auto tokens = start_assembly_tasks(s, scope, session_token);
  auto groups = scope.drain();
  ASSERT_EQ(groups.first.size(), 2u);
  EXPECT_TRUE(groups.second.empty());
  EXPECT_EQ(groups.first[0].kind, 30);
  EXPECT_EQ(groups.first[0].handle.name(), "focus.sync");
  EXPECT_EQ(groups.first[1].kind, 43);
  EXPECT_EQ(tokens.size(), 2u);
  ASSERT_TRUE(tokens.contains("focus.sync"));
  // Each task's token is a child of the session's: cancelling one task's
  // leaves the session alone, cancelling the session ends them all quietly.
  async::run_test(rt, [&]() -> awaitable<void> {
    co_await started.receiver.receive();
    co_await started.receiver.receive();
    tokens.at("focus.sync").cancel();
    EXPECT_FALSE(session_token.is_cancelled());
    co_await groups.first[0].handle.wait();
    session_token.cancel();
    co_await groups.first[1].handle.wait();
  });
  EXPECT_EQ(runs.load(), 2);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(SessionTasks, ACommitActionsTasksShareItsRuntimeTokenAndMailboxJobsGetTheirCommands) {
  std::vector<int> received;
  features.add("toolbox", [&](registry::Feature& f) {
    register_job(f, "toolbox.sync", until_cancelled());
    register_job(f, "toolbox.engine", [&](registry::LoopContext& ctx) -> awaitable<void> {
      async::Receiver<int>* commands = ctx.commands<int>();
      EXPECT_EQ(ctx.commands<long>(), nullptr);
      if (commands == nullptr) co_return;
      while (auto c = co_await commands->receive()) received.push_back(*c);
    });
  });
  auto channel = async::Channel<int>::create(8);
  auto [mailbox, capacity] = new_task_mailbox(std::move(channel.receiver), 8);
  mailboxes.emplace("toolbox.engine", erase_mailbox(mailbox));
  auto s = start();
  async::CancellationToken runtime_token;
  auto handles = start_feature_tasks(s, Starter::Toolbox, runtime_token);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_TRUE(start_feature_tasks(s, Starter::Notes, runtime_token).empty());
  async::run_test(rt, [&]() -> awaitable<void> {
    co_await channel.sender.send(1);
    co_await channel.sender.send(2);
    { auto done = std::move(channel.sender); }
    co_await handles[1].wait();  // the engine returns at the end of its commands
    runtime_token.cancel();
    co_await handles[0].wait();
  });
  EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

TEST_F(SessionTasks, TheFocusPollsGiveUpTellsThePagesOfTheCurrentSession) {
  auto poll_failed = std::make_shared<std::atomic<bool>>(false);
  features.add("focus", [&](registry::Feature& f) {
    register_job(f, "focus.poll", [&, poll_failed](registry::LoopContext& ctx) -> awaitable<void> {
      ctx.exit = co_await run_focus_poll(
          [&](async::CancellationToken) {
            return async::spawn(rt.executor(), "poll_loop", []() -> awaitable<PollLoopEnd> {
              co_return PollLoopEnd::Unsupported;
            });
          },
          ctx.token, poll_failed);
    });
  });
  auto s = start();
  logging::LogCapture capture;
  session::SessionScope scope;
  start_assembly_tasks(s, scope, inputs->lease.cancel);
  auto groups = scope.drain();
  ASSERT_EQ(groups.first.size(), 1u);
  EXPECT_EQ(groups.first[0].kind, 10);
  async::run_test(rt, [&]() -> awaitable<void> { co_await groups.first[0].handle.wait(); });
  EXPECT_TRUE(poll_failed->load());
  EXPECT_EQ(events.payloads_of("focus:tracking_failed"), std::vector<std::string>{"\"poll_unsupported\""});
  EXPECT_EQ(logged(capture, "focus poll sampling stopped unexpectedly"),
            std::vector<std::string>{R"("message":"focus poll sampling stopped unexpectedly","category":"poll_unsupported")"});
  EXPECT_EQ(logged(capture, "background task kept failing; restarts stopped for this session").size(), 1u);
}

TEST_F(SessionTasks, APollLoopsEndBecomesTheRunsExit) {
  struct Case {
    int how;  // 0 returned, 1 runtime error, 2 throws, 3 aborted
    TaskExit exit;
  };
  const Case cases[] = {{0, TaskExit::completed()},
                        {1, TaskExit::failed("poll_runtime")},
                        {2, TaskExit::failed("poll_panic")},
                        {3, TaskExit::failed("poll_join_failure")}};
  for (const Case& c : cases) {
    auto poll_failed = std::make_shared<std::atomic<bool>>(false);
    async::CancellationToken task_token;
    async::CancellationToken loop_token;
    TaskExit exit = async::run_test(rt, [&]() -> awaitable<TaskExit> {
      auto spawner = [&](async::CancellationToken t) {
        loop_token = t;
        auto h = async::spawn(rt.executor(), "poll_loop", [how = c.how, t]() -> awaitable<PollLoopEnd> {
          if (how == 2) throw std::runtime_error("sampler failed");
          if (how == 3) co_await t.cancelled();
          co_return how == 1 ? PollLoopEnd::RuntimeError : PollLoopEnd::Returned;
        });
        if (c.how == 3) h.abort();
        return h;
      };
      co_return co_await run_focus_poll(spawner, task_token, poll_failed);
    });
    EXPECT_EQ(exit, c.exit) << c.how;
    EXPECT_EQ(poll_failed->load(), c.how != 0) << c.how;
    // The run's own token ends with it; the task's stays live.
    EXPECT_TRUE(loop_token.is_cancelled());
    EXPECT_FALSE(task_token.is_cancelled());
  }
}

}  // namespace
}  // namespace sorvane::supervise
