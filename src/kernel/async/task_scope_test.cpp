#include "kernel/async/task_scope.hpp"

#include "kernel/async/notify.hpp"
#include "kernel/async/testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::async {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;
using enum JoinOutcome;

class TaskScopeTest : public ::testing::Test {
 public:
  Runtime rt{Runtime::Options{.workers = 2, .blocking_threads = 1}};
  ManualClock clock;
  std::atomic<int> finished_bodies{0};

  // A task that sleeps `d` on the manual clock, then ends as told.
  TaskHandle sleeper(Clock::Duration d, bool fail = false) {
    return spawn(rt.executor(), "sleeper", [this, d, fail]() -> awaitable<void> {
      co_await clock.sleep(d);
      ++finished_bodies;
      if (fail) throw std::runtime_error("failed on purpose");
    });
  }
};

TEST_F(TaskScopeTest, JoinsInOrderUnderOneSharedDeadline) {
  const auto outcomes = run_test(rt, [&]() -> awaitable<std::vector<JoinOutcome>> {
    // Ends at 1 s; fails at 2 s; runs to 20 s; would end at 3 s; would fail at 30 s.
    std::vector<TaskHandle> tasks{sleeper(1s), sleeper(2s, true), sleeper(20s), sleeper(3s), sleeper(30s, true)};
    auto join = spawn(rt.executor(), "join", [&]() { return join_in_order(clock, tasks, 5s); });
    // Five task sleeps plus the join's wait on the first task.
    co_await clock.wait_for_sleepers(6);
    // The deadline is 5 s after the join started, not 5 s per task: after
    // the first two tasks have ended, the third is given up on at 5 s.
    clock.advance(1s);
    co_await tasks[0].wait();
    clock.advance(1s);
    co_await tasks[1].wait();
    clock.advance(1s);  // the fourth ends on its own at 3 s, behind the third
    co_await tasks[3].wait();
    clock.advance(2s);
    auto r = co_await join.join();
    co_return r.value_or(std::vector<JoinOutcome>{});
  });
  EXPECT_EQ(outcomes, (std::vector<JoinOutcome>{Finished, Failed, TimedOut, AbortedAfterTimeout, AbortedAfterTimeout}));
  // The timed-out task and the one after it were aborted before their bodies
  // went on: only the first, second and fourth bodies ran to the end.
  EXPECT_EQ(finished_bodies.load(), 3);
}

TEST_F(TaskScopeTest, EndedTasksCountAsFinishedAndAnEmptyListJoinsAtOnce) {
  const auto [outcomes, empty] = run_test(rt, [&]() -> awaitable<std::pair<std::vector<JoinOutcome>, std::size_t>> {
    auto done = spawn(rt.executor(), "done", []() -> awaitable<void> { co_return; });
    co_await done.wait();
    auto r = co_await join_in_order(clock, std::vector<TaskHandle>{done.handle()}, clock.now() - 1s);
    auto none = co_await join_in_order(clock, std::vector<TaskHandle>{}, 0s);
    co_return std::pair{r, none.size()};
  });
  EXPECT_EQ(outcomes, (std::vector<JoinOutcome>{Finished}));
  EXPECT_EQ(empty, 0u);
}

TEST_F(TaskScopeTest, CancellingTheScopeEndsCooperativeTasksAndTheJoinAbortsTheRest) {
  CancellationToken session;
  TaskScope scope(session);
  std::atomic<bool> stubborn_went_on{false};
  const auto outcomes = run_test(rt, [&]() -> awaitable<std::vector<JoinOutcome>> {
    std::vector<TaskHandle> loops;
    for (int i = 0; i < 2; ++i) {
      loops.push_back(scope.spawn(rt.executor(), "loop", [](CancellationToken token) -> awaitable<void> {
        co_await token.cancelled();
      }));
    }
    Notify never;
    scope.spawn(rt.executor(), "stubborn", [&](CancellationToken) -> awaitable<void> {
      co_await never.notified();
      stubborn_went_on = true;
    }).detach();
    EXPECT_EQ(scope.size(), 3u);

    session.cancel();  // reaches the scope's token and every task's token
    EXPECT_TRUE(scope.token().is_cancelled());
    auto join = spawn(rt.executor(), "join", [&]() { return scope.join(clock, 5s); });
    // Let the cooperative tasks end before time jumps past the deadline.
    for (auto& loop : loops) co_await loop.wait();
    co_await clock.wait_for_sleepers(1);
    clock.advance(5s);
    auto r = co_await join.join();
    EXPECT_EQ(scope.size(), 0u);
    co_return r.value_or(std::vector<JoinOutcome>{});
  });
  EXPECT_EQ(outcomes, (std::vector<JoinOutcome>{Finished, Finished, TimedOut}));
  EXPECT_FALSE(stubborn_went_on.load());
}

TEST_F(TaskScopeTest, BoundedJoinLeavesATaskThatNeverReachesAnAwaitPointBehind) {
  // Holds its worker thread until released: an abort cannot reach it.
  std::latch release(1);
  const auto outcomes = run_test(rt, [&]() -> awaitable<std::vector<JoinOutcome>> {
    auto spinner = spawn(rt.executor(), "spinner", [&]() -> awaitable<void> {
      release.wait();
      co_return;
    });
    Notify never;
    auto parked = spawn(rt.executor(), "parked", [&]() -> awaitable<void> { co_await never.notified(); });
    TaskHandle third = sleeper(1s);
    auto join = spawn(rt.executor(), "join", [&]() {
      return join_in_order_bounded(clock, {spinner.handle(), parked.handle(), third}, clock.now() + 15s, 2s);
    });
    co_await clock.wait_for_sleepers(2);  // the third task and the join's wait on the first
    clock.advance(15s);
    co_await clock.wait_for_sleepers(1);  // the grace of the aborted tasks
    co_await parked.wait();               // which stops at its await point
    co_await third.wait();
    clock.advance(2s);
    auto r = co_await join.join();
    release.count_down();
    co_await spinner.wait();
    co_return r.value_or(std::vector<JoinOutcome>{});
  });
  // The parked task stopped at once; the third ended on its own first.
  EXPECT_EQ(outcomes, (std::vector<JoinOutcome>{Unstopped, AbortedAfterTimeout, AbortedAfterTimeout}));
}

}  // namespace
}  // namespace sorvane::async
