// A feature's runtime published into its slots through the session's gate:
// what the slots held before is shut down, never dropped while it runs, and
// a session that ended starts and stores nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/assembly/context.hpp"
#include "app/supervise/testing.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"

namespace sorvane::assembly {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using lifecycle_testing::logged;

// Slots that held a runtime of a session before: its token and two tasks,
// one that stops when told and one that never does.
class HeldPublication final : public RuntimePublication {
 public:
  std::vector<std::string> calls;
  LeftInSlots held;

  awaitable<void> lock_slots() override {
    calls.push_back("lock");
    co_return;
  }
  LeftInSlots store(std::vector<async::TaskHandle> tasks, const async::CancellationToken&) override {
    calls.push_back("store " + std::to_string(tasks.size()));
    return std::move(held);
  }
  void release_slots() override { calls.push_back("release"); }
};

class Publication : public ::testing::Test {
 protected:
  template <class F>
  auto run(F f) {
    return async::run_test(rt, std::move(f));
  }
  // A task of the old runtime: it ends on its token, or never.
  async::TaskHandle old_task(const char* name, async::CancellationToken token, bool obeys) {
    return async::spawn(rt.executor(), name, [token, obeys]() -> awaitable<void> {
      if (obeys) co_await token.cancelled();
      else co_await async::CancellationToken().cancelled();
    });
  }

  async::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  lifecycle_testing::RecordedEvents events;
  platform::Shell app{events, rt.executor()};
  session::AuthSessionLeaseRegistry registry{session::AuthLifecycleWord()};
  lifecycle_testing::DeadlineClock clock;
};

TEST_F(Publication, WhatTheSlotsHeldIsCancelledJoinedAndAbortedWhenLate) {
  logging::LogCapture capture;
  const auto lease = lifecycle_testing::signed_in_lease(registry, app);
  HeldPublication publication;
  async::CancellationToken old_token;
  auto obeying = old_task("old.obeys", old_token, true);
  auto stubborn = old_task("old.stubborn", old_token, false);
  publication.held = {{old_token}, {obeying, stubborn}};
  const auto start = clock.now();
  const bool ran = run([&]() -> awaitable<bool> {
    auto publish = async::spawn(rt.executor(), "publish", [&]() -> awaitable<bool> {
      co_return co_await publish_runtime(lease.commit_gate, clock, publication, [&] {
        publication.calls.push_back("start");
        return std::vector<async::TaskHandle>(2);
      }, async::CancellationToken(), "NotesRuntimeSlot");
    });
    // The old runtime gets five seconds, then what still runs is aborted.
    co_await clock.wait_for_deadline_in(start, start + 5s);
    EXPECT_TRUE(old_token.is_cancelled());
    co_await obeying.wait();
    clock.advance_to(start + 5s);
    auto joined = co_await publish.join();
    co_await stubborn.wait();  // aborted: it would never end by itself
    co_return joined && *joined;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(publication.calls, (std::vector<std::string>{"lock", "start", "store 2", "release"}));
  EXPECT_EQ(logged(capture, "post-login: replaced a value left in slot"),
            std::vector<std::string>{R"("message":"post-login: replaced a value left in slot","slot":"NotesRuntimeSlot")"});
}

TEST_F(Publication, AnEndedSessionStartsAndStoresNothing) {
  const auto lease = lifecycle_testing::signed_in_lease(registry, app);
  registry.begin_session_transition();
  HeldPublication publication;
  const bool ran = run(publish_runtime(lease.commit_gate, clock, publication, [&] {
    publication.calls.push_back("start");
    return std::vector<async::TaskHandle>();
  }, async::CancellationToken(), "NotesRuntimeSlot"));
  EXPECT_FALSE(ran);
  EXPECT_EQ(publication.calls, (std::vector<std::string>{"lock", "release"}));
}

}  // namespace
}  // namespace sorvane::assembly
