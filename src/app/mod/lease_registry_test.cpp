#include "app/mod/lease_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/mod/assembly_guard.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::session {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

constexpr std::string_view kUserA = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293";
constexpr std::string_view kUserB = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718294";

struct NullEvents : platform::EventSink {
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

class Sessions : public ::testing::Test {
 protected:
  explicit Sessions(AuthSessionLeaseRegistry::Counters start = {}) : registry(word, start) {}

  // A sign-in as the token source and assembly run it, up to the lease.
  RuntimeLease sign_in(std::string_view user = kUserA) {
    std::uint64_t t = registry.begin_session_transition();
    auto write = registry.begin_identity_write(t);
    if (!write) throw std::runtime_error(write.error());
    if (!registry.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch)) {
      throw std::runtime_error("sign-in not recorded");
    }
    auto lease = registry.publish_runtime_lease(app, write->auth_epoch, user);
    if (!lease) throw std::runtime_error(lease.error());
    return std::move(*lease);
  }

  async::JoinHandle<void> idle_task(async::CancellationToken token) {
    return async::spawn(rt.executor(), "idle", [token]() -> awaitable<void> { co_await token.cancelled(); });
  }

  async::Runtime rt{{.workers = 4, .blocking_threads = 1}};
  NullEvents events;
  platform::Shell app{events, rt.executor()};
  AuthLifecycleWord word;
  AuthSessionLeaseRegistry registry;
};

TEST(AuthLifecycleWord, RaisesTheEpochOrRefuses) {
  constexpr std::uint64_t max = AuthLifecycleWord::kMaxEpoch;
  struct Case {
    std::uint64_t word;
    std::optional<std::uint64_t> epoch;  // none: refused
    std::string error;
  } cases[] = {
      {0, 1, ""},
      {5 << 1, 6, ""},
      {(max - 1) << 1, max, ""},
      {(5 << 1) | 1, std::nullopt, "process shutdown commit is already in progress"},
      {max << 1, std::nullopt, "auth epoch exceeds the lifecycle encoding range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    AuthLifecycleWord w;
    w.raw().store(c.word);
    auto r = w.raise_epoch();
    if (c.epoch) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.epoch);
      EXPECT_EQ(w.load(), *c.epoch << 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_EQ(w.load(), c.word);
    }
  }
  EXPECT_EQ(LifecycleError::non_increasing(3, 2).text(), "auth epoch must increase (current 3, requested 2)");
  EXPECT_EQ(LifecycleError::epoch_changed(1, 2).text(), "auth epoch changed (expected 1, observed 2)");
}

TEST_F(Sessions, CountersStartAtOne) {
  EXPECT_EQ(registry.begin_session_transition(), 1u);
  auto write = registry.begin_identity_write(1);
  ASSERT_TRUE(write);
  EXPECT_EQ(*write, (IdentityWrite{1, 1}));
  ASSERT_TRUE(registry.record_authenticated_epoch(1, 1, 1));
  auto lease = registry.publish_runtime_lease(app, 1, kUserA);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->lease_id, 1u);
  EXPECT_EQ(lease->auth_epoch, 1u);
  EXPECT_EQ(lease->user_id, kUserA);
  EXPECT_EQ(lease->app, &app);
}

class WrappingSessions : public Sessions {
 protected:
  WrappingSessions() : Sessions({UINT64_MAX, UINT64_MAX}) {}
};

TEST_F(WrappingSessions, CountersWrapToOne) {
  RuntimeLease lease = sign_in();
  EXPECT_EQ(registry.snapshot().transition, 1u);
  EXPECT_EQ(lease.lease_id, 1u);
  registry.close_session_scope();
  EXPECT_EQ(sign_in().lease_id, 2u);
}

TEST_F(Sessions, IdentityWriteRefusals) {
  // Overtaken by a later transition: refused, nothing moves.
  std::uint64_t t1 = registry.begin_session_transition();
  registry.begin_session_transition();
  auto stale = registry.begin_identity_write(t1);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), kStaleIdentityWriteText);
  EXPECT_EQ(word.load(), 0u);

  // Without an expected transition it begins one, which invalidates the lease.
  RuntimeLease lease = sign_in();
  std::uint64_t before = registry.snapshot().transition;
  auto forced = registry.begin_identity_write(std::nullopt);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->transition, before + 1);
  EXPECT_EQ(forced->auth_epoch, lease.auth_epoch + 1);
  EXPECT_TRUE(lease.cancel.is_cancelled());
  EXPECT_FALSE(registry.snapshot().authenticated_epoch);
  EXPECT_FALSE(lease.commit_gate.is_current());

  // A shutdown commit in progress: refused, epoch unchanged, the transition
  // begun on the way stays begun.
  word.raw().fetch_or(AuthLifecycleWord::kCommitBit);
  std::uint64_t w = word.load();
  auto during_commit = registry.begin_identity_write(std::nullopt);
  ASSERT_FALSE(during_commit);
  EXPECT_EQ(during_commit.error(), "process shutdown commit is already in progress");
  EXPECT_EQ(word.load(), w);
  EXPECT_EQ(registry.snapshot().transition, forced->transition + 1);

  word.raw().store(AuthLifecycleWord::kMaxEpoch << 1);
  auto overflow = registry.begin_identity_write(registry.begin_session_transition());
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "auth epoch exceeds the lifecycle encoding range");
}

TEST_F(Sessions, RecordAuthenticatedEpochOnlyForTheCurrentTransitionAndEpoch) {
  auto write = registry.begin_identity_write(registry.begin_session_transition());
  ASSERT_TRUE(write);
  registry.begin_session_transition();
  EXPECT_FALSE(registry.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch));
  EXPECT_FALSE(registry.snapshot().authenticated_epoch);

  auto second = registry.begin_identity_write(registry.snapshot().transition);
  ASSERT_TRUE(second);
  // The epoch the caller expects has moved on.
  EXPECT_FALSE(registry.record_authenticated_epoch(second->auth_epoch, second->transition, write->auth_epoch));
  EXPECT_FALSE(registry.snapshot().authenticated_epoch);
  EXPECT_TRUE(registry.record_authenticated_epoch(second->auth_epoch, second->transition, second->auth_epoch));
  EXPECT_EQ(registry.snapshot().authenticated_epoch, second->auth_epoch);
}

TEST_F(Sessions, PublishRefusesAndInstallsNothing) {
  auto write = registry.begin_identity_write(registry.begin_session_transition());
  ASSERT_TRUE(write);
  std::uint64_t epoch = write->auth_epoch;

  // Not authenticated yet.
  auto early = registry.publish_runtime_lease(app, epoch, kUserA);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), kStaleLeaseText);

  ASSERT_TRUE(registry.record_authenticated_epoch(epoch, write->transition, epoch));
  auto not_uuid = registry.publish_runtime_lease(app, epoch, "user-1");
  ASSERT_FALSE(not_uuid);
  EXPECT_TRUE(not_uuid.error().starts_with(kLeaseUserNotUuidPrefix)) << not_uuid.error();
  EXPECT_GT(not_uuid.error().size(), kLeaseUserNotUuidPrefix.size());

  auto wrong_epoch = registry.publish_runtime_lease(app, epoch + 1, kUserA);
  ASSERT_FALSE(wrong_epoch);
  EXPECT_EQ(wrong_epoch.error(), kStaleLeaseText);

  auto s = registry.snapshot();
  EXPECT_FALSE(s.lease_id);
  EXPECT_EQ(s.lease_counter, 0u);
  EXPECT_FALSE(registry.current_lease_gate());
}

TEST_F(Sessions, PublishRefusesToOverwriteALeaseThatStillOwnsTasks) {
  RuntimeLease old = sign_in();
  auto task = idle_task(old.cancel.child());
  register_session_task(*old.tasks, task, 10, false);

  auto t = registry.begin_session_transition();
  auto write = registry.begin_identity_write(t);
  ASSERT_TRUE(write);
  ASSERT_TRUE(registry.record_authenticated_epoch(write->auth_epoch, t, write->auth_epoch));
  auto refused = registry.publish_runtime_lease(app, write->auth_epoch, kUserB);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kLeaseNotTornDownText);
  EXPECT_EQ(registry.snapshot().lease_id, old.lease_id);
  EXPECT_TRUE(old.cancel.is_cancelled());
  EXPECT_FALSE(old.commit_gate.is_current());

  ClosedSessionScope closed = registry.close_session_scope();
  ASSERT_EQ(closed.first.size(), 1u);
  async::run_test(rt, [&]() -> awaitable<void> { co_await closed.first[0].handle.wait(); });

  auto next = registry.publish_runtime_lease(app, write->auth_epoch, kUserB);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->lease_id, old.lease_id + 1);
  EXPECT_TRUE(next->commit_gate.is_current());
}

TEST_F(Sessions, GateRunsOnlyForTheCurrentLease) {
  RuntimeLease first = sign_in(kUserA);
  int runs = 0;
  EXPECT_TRUE(first.commit_gate.run_if_current([&] { ++runs; }));
  EXPECT_EQ(runs, 1);

  registry.begin_session_transition();
  EXPECT_TRUE(first.cancel.is_cancelled());
  EXPECT_FALSE(first.commit_gate.run_if_current([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(registry.current_lease_gate());

  // The same user signs in again: the old gate stays refused.
  registry.close_session_scope();
  RuntimeLease second = sign_in(kUserA);
  EXPECT_NE(second.lease_id, first.lease_id);
  EXPECT_FALSE(first.commit_gate.is_current());
  EXPECT_TRUE(second.commit_gate.is_current());

  // A gate for code without a lease: its token is a child of the lease's.
  auto current = registry.current_lease_gate();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->gate.lease_id(), second.lease_id);
  current->cancel.cancel();
  EXPECT_FALSE(second.cancel.is_cancelled());
  EXPECT_TRUE(current->gate.is_current());
  EXPECT_TRUE(second.commit_gate.is_current());

  auto other = registry.current_lease_gate();
  ASSERT_TRUE(other);
  second.cancel.cancel();
  EXPECT_TRUE(other->cancel.is_cancelled());
  EXPECT_FALSE(other->gate.is_current());
  EXPECT_FALSE(registry.current_lease_gate());
}

TEST_F(Sessions, CloseSessionScopeReturnsTheTasksInGroups) {
  ClosedSessionScope none = registry.close_session_scope();
  EXPECT_TRUE(none.first.empty());
  EXPECT_TRUE(none.second.empty());
  EXPECT_FALSE(none.user);

  RuntimeLease lease = sign_in(kUserB);
  std::vector<async::JoinHandle<void>> tasks;
  struct Reg {
    std::uint8_t kind;
    bool join_group;
  } regs[] = {{30, false}, {20, true}, {10, false}, {32, true}};
  for (const Reg& r : regs) {
    tasks.push_back(idle_task(lease.cancel.child()));
    register_session_task(*lease.tasks, tasks.back(), r.kind, r.join_group);
  }
  auto before = registry.snapshot();

  ClosedSessionScope closed = registry.close_session_scope();
  auto kinds = [](const std::vector<SessionTaskEntry>& v) {
    std::vector<int> out;
    for (const auto& e : v) out.push_back(e.kind);
    return out;
  };
  EXPECT_EQ(kinds(closed.first), (std::vector<int>{30, 10}));
  EXPECT_EQ(kinds(closed.second), (std::vector<int>{20, 32}));
  ASSERT_TRUE(closed.user);
  EXPECT_EQ(closed.user->to_string(), kUserB);
  EXPECT_TRUE(lease.cancel.is_cancelled());
  EXPECT_FALSE(lease.commit_gate.is_current());
  EXPECT_TRUE(lease.tasks->empty());

  auto after = registry.snapshot();
  EXPECT_EQ(after.authenticated_epoch, before.authenticated_epoch);
  EXPECT_EQ(after.transition, before.transition);
  EXPECT_EQ(after.lease_counter, before.lease_counter);
  EXPECT_FALSE(after.lease_id);

  // The cancelled session token ends every task that watches a child of it.
  async::run_test(rt, [&]() -> awaitable<void> {
    for (auto& t : tasks) EXPECT_TRUE(co_await t.wait());
  });

  // A task registered after the close is in no join; its token, a child of
  // the session's, is already cancelled, so it ends by itself.
  auto late = idle_task(lease.cancel.child());
  register_session_task(*lease.tasks, late, 40, false);
  ClosedSessionScope again = registry.close_session_scope();
  EXPECT_TRUE(again.first.empty());
  EXPECT_TRUE(again.second.empty());
  EXPECT_FALSE(again.user);
  async::run_test(rt, [&]() -> awaitable<void> { EXPECT_TRUE(co_await late.wait()); });
}

TEST_F(Sessions, WaitSessionCancelledWakesOnTransition) {
  RuntimeLease lease = sign_in();
  auto waiter =
      async::spawn(rt.executor(), "wait", [lease]() -> awaitable<void> { co_await wait_session_cancelled(lease); });
  registry.begin_session_transition();
  async::run_test(rt, [&]() -> awaitable<void> { EXPECT_TRUE(co_await waiter.wait()); });
  // Already cancelled: completes at once.
  async::run_test(rt, [&]() -> awaitable<void> { co_await wait_session_cancelled(lease); });
}

TEST(AssemblyGuard, CopiesShareOneLock) {
  async::Runtime rt({.workers = 2, .blocking_threads = 1});
  AssemblyGuard guard;
  AssemblyGuard copy = guard;
  async::run_test(rt, [&]() -> awaitable<void> {
    auto held = co_await guard.lock();
    EXPECT_FALSE(copy.try_lock());
    held.unlock();
    EXPECT_TRUE(copy.try_lock());
  });
}

// ---- Races ----------------------------------------------------------------

// Sessions come and go on one thread while others commit through whatever
// gate they last saw. An action may only run while its lease is current: no
// transition may finish while it runs.
TEST_F(Sessions, CommitActionsNeverOutliveTheirLease) {
  struct Published {
    SessionCommitGate gate;
    std::uint64_t transitions;  // how many transitions had finished when it was published
  };
  constexpr int kCommitters = 4;
  // Each cycle publishes a lease, lets the committers commit on it until it
  // ends under them, and waits for every committer to have been refused
  // before the next one.
  struct Round {
    std::mutex mutex;
    std::condition_variable cv;
    std::shared_ptr<const Published> published;
    std::uint64_t generation = 0;
    bool delivered = false;  // in this generation
    int refused = 0;         // committers refused in this generation
    bool stop = false;
  } round;
  std::atomic<std::uint64_t> transitions{0};
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> violations{0};

  std::vector<std::jthread> committers;
  for (int i = 0; i < kCommitters; ++i) {
    committers.emplace_back([&] {
      std::uint64_t seen = 0;
      for (;;) {
        std::shared_ptr<const Published> p;
        {
          std::unique_lock lock(round.mutex);
          round.cv.wait(lock, [&] { return round.stop || round.generation != seen; });
          if (round.stop) return;
          seen = round.generation;
          p = round.published;
        }
        bool announced = false;
        for (;;) {
          int runs = 0;
          bool ran = p->gate.run_if_current([&] {
            ++runs;
            if (transitions.load() != p->transitions) violations.fetch_add(1);
            for (int k = 0; k < 3; ++k) std::this_thread::yield();
            if (transitions.load() != p->transitions) violations.fetch_add(1);
          });
          if (runs != (ran ? 1 : 0)) violations.fetch_add(1);
          if (!ran) break;
          delivered.fetch_add(1);
          if (!announced) {
            announced = true;
            std::lock_guard lock(round.mutex);
            round.delivered = true;
            round.cv.notify_all();
          }
        }
        refused.fetch_add(1);
        std::lock_guard lock(round.mutex);
        ++round.refused;
        round.cv.notify_all();
      }
    });
  }

  constexpr int kCycles = 1500;
  for (int i = 0; i < kCycles; ++i) {
    std::uint64_t t = registry.begin_session_transition();
    transitions.fetch_add(1);
    auto write = registry.begin_identity_write(t);
    bool recorded = write && registry.record_authenticated_epoch(write->auth_epoch, t, write->auth_epoch);
    std::expected<RuntimeLease, std::string> lease = std::unexpected(std::string("sign-in failed"));
    if (recorded) lease = registry.publish_runtime_lease(app, write->auth_epoch, i % 2 ? kUserA : kUserB);
    if (!lease) {
      ADD_FAILURE() << lease.error();
      break;
    }
    {
      std::unique_lock lock(round.mutex);
      round.published = std::make_shared<const Published>(Published{lease->commit_gate, transitions.load()});
      ++round.generation;
      round.delivered = false;
      round.refused = 0;
      round.cv.notify_all();
      // Some commits land on this lease before it ends.
      round.cv.wait(lock, [&] { return round.delivered; });
    }
    registry.begin_session_transition();
    transitions.fetch_add(1);
    registry.close_session_scope();
    std::unique_lock lock(round.mutex);
    round.cv.wait(lock, [&] { return round.refused == kCommitters; });
  }
  {
    std::lock_guard lock(round.mutex);
    round.stop = true;
    round.cv.notify_all();
  }
  committers.clear();

  EXPECT_EQ(violations.load(), 0u);
  EXPECT_GT(delivered.load(), 0u);
  EXPECT_GT(refused.load(), 0u);
}

class NearWrapSessions : public Sessions {
 protected:
  NearWrapSessions() : Sessions({UINT64_MAX - 100, 0}) {}
};

// Identity writes from many threads: every epoch handed out once, rising on
// each thread, none after a shutdown commit began; transition ids unique and
// never 0 across the wrap.
TEST_F(NearWrapSessions, ConcurrentIdentityWritesRaiseTheEpochStrictly) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 500;
  std::vector<std::vector<std::uint64_t>> epochs(kThreads), transitions(kThreads);
  std::vector<int> commit_refusals(kThreads, 0), other_refusals(kThreads, 0);
  std::atomic<bool> committing{false};
  std::atomic<int> written_after_commit{0};
  // Half of the threads stop halfway until the commit bit is set, so some
  // writes surely meet it; the other half race the flip.
  std::atomic<int> paused{0};

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kWrites; ++n) {
        if (i % 2 == 0 && n == kWrites / 2) {
          paused.fetch_add(1);
          while (!committing.load()) std::this_thread::yield();
        }
        bool commit_seen = committing.load();
        auto r = registry.begin_identity_write(std::nullopt);
        if (r) {
          epochs[i].push_back(r->auth_epoch);
          transitions[i].push_back(r->transition);
          if (commit_seen) written_after_commit.fetch_add(1);
        } else if (r.error() == "process shutdown commit is already in progress") {
          ++commit_refusals[i];
        } else {
          ++other_refusals[i];
        }
      }
    });
  }
  while (paused.load() < kThreads / 2) std::this_thread::yield();
  word.raw().fetch_or(AuthLifecycleWord::kCommitBit);
  committing = true;
  for (auto& t : threads) t.join();

  std::set<std::uint64_t> all_epochs, all_transitions;
  std::size_t transition_count = 0;
  int refusals = 0;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(std::adjacent_find(epochs[i].begin(), epochs[i].end(), std::greater_equal<>()), epochs[i].end());
    all_epochs.insert(epochs[i].begin(), epochs[i].end());
    all_transitions.insert(transitions[i].begin(), transitions[i].end());
    transition_count += transitions[i].size();
    refusals += commit_refusals[i];
    EXPECT_EQ(other_refusals[i], 0);
  }
  std::uint64_t epoch = word.epoch();
  EXPECT_EQ(written_after_commit.load(), 0);
  EXPECT_EQ(all_epochs.size(), epoch);
  EXPECT_EQ(*all_epochs.begin(), 1u);
  EXPECT_EQ(*all_epochs.rbegin(), epoch);
  EXPECT_EQ(epoch + refusals, static_cast<std::uint64_t>(kThreads * kWrites));
  EXPECT_GT(refusals, 0);
  // Every call began one transition, refused or not; 100 of them before the wrap.
  EXPECT_EQ(transition_count, all_transitions.size());
  EXPECT_EQ(all_transitions.count(0), 0u);
  EXPECT_EQ(registry.snapshot().transition, static_cast<std::uint64_t>(kThreads * kWrites - 100));
  EXPECT_TRUE(all_transitions.contains(UINT64_MAX));
  EXPECT_TRUE(all_transitions.contains(1));
}

// A command waits for the service while its user signs out and another signs
// in; its reply must not be delivered as the new session's.
TEST_F(Sessions, CommandWhoseSessionEndsWhileItRunsDeliversNothing) {
  async::ManualClock clock;
  RuntimeLease a = sign_in(kUserA);

  std::mutex board_mutex;
  std::vector<std::pair<std::uint64_t, std::string>> board;  // (lease id, reply) as delivered

  auto command = [&](int n, async::Clock::Duration service_time) {
    return async::spawn(rt.executor(), "command", [&, n, service_time]() -> awaitable<bool> {
      auto lease_gate = registry.current_lease_gate();
      if (!lease_gate) co_return false;
      co_await clock.sleep(service_time);
      std::string reply = "reply " + std::to_string(n);
      co_return lease_gate->gate.run_if_current([&] {
        std::lock_guard lock(board_mutex);
        board.emplace_back(lease_gate->gate.lease_id(), std::move(reply));
      });
    });
  };

  std::vector<async::JoinHandle<bool>> early, late;
  for (int n = 0; n < 16; ++n) early.push_back(command(n, 1s));
  for (int n = 16; n < 32; ++n) late.push_back(command(n, 5s));

  RuntimeLease b = async::run_test(rt, [&]() -> awaitable<RuntimeLease> {
    co_await clock.wait_for_sleepers(32);
    clock.advance(1s);
    for (auto& h : early) EXPECT_EQ(co_await h.join(), true);
    registry.begin_session_transition();
    registry.close_session_scope();
    RuntimeLease next = sign_in(kUserB);
    clock.advance(4s);
    for (auto& h : late) EXPECT_EQ(co_await h.join(), false);
    co_return next;
  });

  ASSERT_EQ(board.size(), 16u);
  for (const auto& [lease_id, reply] : board) EXPECT_EQ(lease_id, a.lease_id);
  EXPECT_TRUE(b.commit_gate.is_current());
}

}  // namespace
}  // namespace sorvane::session
