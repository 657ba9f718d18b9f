#include "kernel/async/cancellation.hpp"

#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace sorvane::async {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

TEST(CancellationTokenTest, CancellationFlowsDownToDescendantsOnly) {
  CancellationToken root;
  auto child = root.child();
  auto sibling = root.child();
  auto grandchild = child.child();
  auto copy = child;  // a copy is the same token

  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(copy.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());

  root.cancel();
  root.cancel();  // idempotent
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(root.child().is_cancelled());  // born cancelled
}

TEST(CancellationTokenTest, DeepChainsCancelWithoutRecursion) {
  CancellationToken root;
  std::vector<CancellationToken> chain{root};
  for (int i = 0; i < 100000; ++i) chain.push_back(chain.back().child());
  root.cancel();
  EXPECT_TRUE(chain.back().is_cancelled());
}

TEST(CancellationTokenTest, WaitersWakeOnCancelFromAnotherThread) {
  Runtime rt(Runtime::Options{.workers = 2, .blocking_threads = 1});
  CancellationToken root;
  auto child = root.child();
  run_test(rt, [&]() -> awaitable<void> {
    std::vector<TaskHandle> waiters;
    for (const auto& token : {root, child}) {
      waiters.push_back(spawn(rt.executor(), "waiter", [token]() -> awaitable<void> { co_await token.cancelled(); }));
    }
    std::thread([root] { root.cancel(); }).join();
    for (auto& w : waiters) {
      auto r = co_await w.wait();
      EXPECT_TRUE(r.has_value());
    }
    co_await child.cancelled();  // already cancelled: no wait
  });
}

}  // namespace
}  // namespace sorvane::async
