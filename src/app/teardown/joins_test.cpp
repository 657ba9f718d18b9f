#include "app/teardown/joins.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "kernel/async/notify.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"

namespace sorvane::teardown {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using session::SessionTaskEntry;

class Joins : public ::testing::Test {
 protected:
  async::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  async::ManualClock clock;
  async::Notify never;

  SessionTaskEntry ended(std::uint8_t kind, bool fail = false) {
    auto h = async::spawn(rt.executor(), "ended", [fail]() -> awaitable<void> {
      if (fail) throw std::runtime_error("failed");
      co_return;
    });
    async::run_test(rt, h.wait());
    return {h.handle(), kind, false};
  }
  SessionTaskEntry hanging(std::uint8_t kind) {
    return {async::spawn(rt.executor(), "hanging", [this]() -> awaitable<void> { co_await never.notified(); }).handle(),
            kind, false};
  }
  // Joins under 15 s, letting the deadline pass when a task hangs.
  TaskJoinOutcome join(std::vector<SessionTaskEntry> entries) {
    return async::run_test(rt, [&]() -> awaitable<TaskJoinOutcome> {
      auto task = async::spawn(rt.executor(), "join", [&] { return join_tasks_with_deadline(clock, entries, 15s); });
      bool hangs = std::ranges::any_of(entries, [](const auto& e) { return !e.handle.is_finished(); });
      if (hangs) {
        co_await clock.wait_for_sleepers(1);
        clock.advance(15s);
      }
      auto r = co_await task.join();
      co_return r.value_or(TaskJoinOutcome{true, true, true});
    });
  }
};

std::vector<int> kinds(const std::vector<SessionTaskEntry>& entries) {
  std::vector<int> out;
  for (const auto& e : entries) out.push_back(e.kind);
  return out;
}

TEST_F(Joins, EntriesAreOrderedByKindWithTheFirstListFirstWithinAKind) {
  auto a = ended(30), b = ended(10), c = ended(20);
  auto late_true = ended(32);
  late_true.join_group = true;
  auto early_false = ended(32);
  auto order = order_session_tasks({a, b, early_false}, {late_true, c});
  EXPECT_EQ(kinds(order), (std::vector<int>{10, 20, 30, 32, 32}));
  EXPECT_FALSE(order[3].join_group);
  EXPECT_TRUE(order[4].join_group);

  session::SessionTaskGroups target{{a}, {c}};
  merge_session_task_lists(target, {{b}, {late_true}});
  EXPECT_EQ(kinds(target.first), (std::vector<int>{30, 10}));
  EXPECT_EQ(kinds(target.second), (std::vector<int>{20, 32}));
}

TEST_F(Joins, OutcomesOfTheTeardownsJoin) {
  struct Case {
    const char* what;
    std::vector<SessionTaskEntry> entries;
    TaskJoinOutcome outcome;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"all ended", {ended(10), ended(30)}, {}},
      {"a failed drain", {ended(20, true), ended(30)}, {false, true, true}},
      {"a failed other task", {ended(30, true)}, {false, true, false}},
      // Late tasks are aborted; a later failure no longer counts.
      {"the first is late", {hanging(30), ended(31, true)}, {true, false, false}},
      {"a poll loop that had ended", {ended(10), hanging(30)}, {true, false, false}},
      {"a drain still waiting behind a late task", {hanging(10 + 5), ended(20)}, {true, false, true}},
      {"a late plain handle", {hanging(kPlainKind)}, {true, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(join(c.entries), c.outcome) << c.what;
}

TEST_F(Joins, ASingleTaskEndsOrIsReportedLate) {
  auto failing = ended(0, true).handle;
  auto late = hanging(0).handle;
  auto [failed, timed_out] = async::run_test(rt, [&]() -> awaitable<std::pair<SingleJoin, SingleJoin>> {
    auto f = co_await join_one_with_limit(clock, failing, 5s);
    auto task = async::spawn(rt.executor(), "join", [&] { return join_one_with_limit(clock, late, 5s); });
    co_await clock.wait_for_sleepers(1);
    clock.advance(5s);
    auto t = co_await task.join();
    // The caller aborts it; it stops at its next await point.
    co_await abort_and_wait(clock, late);
    co_return std::pair{f, *t};
  });
  EXPECT_EQ(failed.end, SingleJoin::End::JoinError);
  EXPECT_EQ(failed.error, "failed");
  EXPECT_EQ(timed_out.end, SingleJoin::End::TimedOut);
  EXPECT_TRUE(late.is_finished());
}

}  // namespace
}  // namespace sorvane::teardown
