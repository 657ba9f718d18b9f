#include "kernel/token/commit_action.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace sorvane::token {
namespace {

// Stands in for the lease registry's gate: one mutex, one "current" flag.
struct Gate {
  struct State {
    std::mutex mutex;
    bool current = true;
    bool held = false;  // true while an action runs under the mutex
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  template <class F>
  bool run_if_current(F&& action) const {
    std::lock_guard lock(state->mutex);
    if (!state->current) return false;
    state->held = true;
    std::forward<F>(action)();
    state->held = false;
    return true;
  }
};
static_assert(SessionGate<Gate>);

TEST(CommitAction, HandsTheResultOverWhileTheGateHoldsItsLock) {
  Gate gate;
  auto prepared = std::make_unique<std::string>("reply");
  bool ran_under_gate = false;
  auto prepared_action = [&gate, &ran_under_gate, r = std::move(prepared)]() mutable {
    ran_under_gate = gate.state->held;
    return std::move(r);
  };
  std::optional<std::unique_ptr<std::string>> out = commit_for_session(gate, std::move(prepared_action));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(**out, "reply");
  EXPECT_TRUE(ran_under_gate);

  bool written = false;
  EXPECT_TRUE(commit_for_session(gate, [&written] { written = true; }));
  EXPECT_TRUE(written);
  EXPECT_TRUE(session_is_current(gate));
}

TEST(CommitAction, ARefusedActionDoesNotRunAndIsReleasedUnchanged) {
  Gate gate;
  gate.state->current = false;
  auto shared = std::make_shared<int>(7);
  bool ran = false;
  {
    auto action = [&ran, shared]() mutable {
      ran = true;
      return *shared;
    };
    EXPECT_EQ(shared.use_count(), 2);
    std::optional<int> out = commit_for_session(gate, std::move(action));
    EXPECT_FALSE(out.has_value());
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(shared.use_count(), 1) << "what the action captured is released";
  EXPECT_EQ(*shared, 7);

  EXPECT_FALSE(commit_for_session(gate, [&ran] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(session_is_current(gate));
}

TEST(CommitAction, AnActionRunsAtMostOnce) {
  int runs = 0;
  auto count = [&runs] { return ++runs; };
  std::optional<decltype(count)> pending(count);
  std::optional<int> out;
  SessionCommitAction<decltype(count)> action(out, pending);
  action.invoke();
  EXPECT_EQ(out, 1);
  EXPECT_FALSE(pending.has_value());
  try {
    action.invoke();
    ADD_FAILURE() << "a second invocation must fail";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "session commit action runs once");
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(out, 1);
}

}  // namespace
}  // namespace sorvane::token
