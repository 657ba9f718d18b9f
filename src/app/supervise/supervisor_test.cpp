#include "app/supervise/supervisor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/supervise/testing.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"

namespace sorvane::supervise {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using lifecycle_testing::logged;

enum class End { Completed, Failed, Permanent, Panic };

constexpr std::string_view kRestarted = "background task stopped unexpectedly; restarting";
constexpr std::string_view kGaveUp = "background task kept failing; restarts stopped for this session";

std::uint64_t backoff_ms(const std::string& fields) {
  auto at = fields.find("\"backoff_ms\":");
  std::uint64_t n = 0;
  if (at != std::string::npos) {
    const char* p = fields.data() + at + 13;
    std::from_chars(p, fields.data() + fields.size(), n);
  }
  return n;
}

// A job whose runs end as the test tells them to, one end per run.
class Supervised : public ::testing::Test {
 protected:
  async::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  async::CancellationToken token;
  async::Channel<End> ends = async::Channel<End>::create(64);
  async::Channel<int> started = async::Channel<int>::create(64);
  std::atomic<int> runs{0};
  bool factory_throws = false;

  JobFactory factory() {
    return [this]() -> awaitable<TaskExit> {
      if (factory_throws) throw std::runtime_error("factory failed");
      return run();
    };
  }
  awaitable<TaskExit> run() {
    (void)started.sender.try_send(++runs);
    auto end = co_await ends.receiver.receive();
    switch (end.value_or(End::Completed)) {
      case End::Completed: co_return TaskExit::completed();
      case End::Failed: co_return TaskExit::failed("poll_runtime");
      case End::Permanent: co_return TaskExit::permanent("poll_unsupported");
      case End::Panic: throw std::runtime_error("job failed");
    }
    co_return TaskExit::completed();
  }

  async::TaskHandle spawn(RestartPolicy policy, std::optional<GiveUpAction> give_up = std::nullopt) {
    return spawn_supervised({rt.executor(), clock, std::move(give_up)}, "focus.poll", token, policy, factory());
  }
  // Ends the next run as told, once it has started.
  awaitable<void> end_run(End end) {
    co_await started.receiver.receive();
    co_await ends.sender.send(end);
  }
  // Ends the next run, then lets its whole back-off pass (at most `delay`).
  awaitable<void> fail_and_wait(End end, Duration delay) {
    co_await end_run(end);
    co_await clock->wait_for_sleepers(1);
    clock->advance(delay);
  }
};


TEST_F(Supervised, EndsOfTheFirstRunOnALiveToken) {
  struct Case {
    End end;
    bool restart_on_return;
    std::string_view message;  // empty: supervision ends quietly
    std::string_view fields;   // after the message
  };
  const Case cases[] = {
      {End::Completed, false, "", ""},
      {End::Completed, true, kRestarted,
       R"("event_name":"client.task.restarted","component":"task_supervisor","outcome":"recovered","task":"focus.poll","attempt":1,"reason":"unexpected_return","backoff_ms":)"},
      {End::Panic, false, kRestarted,
       R"("event_name":"client.task.restarted","component":"task_supervisor","outcome":"recovered","task":"focus.poll","attempt":1,"reason":"panic","backoff_ms":)"},
      {End::Failed, false, kRestarted,
       R"("event_name":"client.task.restarted","component":"task_supervisor","outcome":"recovered","task":"focus.poll","attempt":1,"reason":"poll_runtime","backoff_ms":)"},
      {End::Permanent, true, kGaveUp,
       R"("event_name":"client.task.gave_up","component":"task_supervisor","outcome":"failure","task":"focus.poll","attempt":1,"reason":"poll_unsupported","restarts_in_window":0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.end) << " restart_on_return=" << c.restart_on_return);
    token = async::CancellationToken();
    runs = 0;
    logging::LogCapture capture;
    async::run_test(rt, [&]() -> awaitable<void> {
      auto handle = spawn(session_policy(c.restart_on_return));
      co_await end_run(c.end);
      if (c.message == kRestarted) {
        co_await clock->wait_for_sleepers(1);
        token.cancel();
      }
      co_await handle.wait();
    });
    EXPECT_EQ(runs.load(), 1);
    auto restarts = logged(capture, kRestarted);
    auto give_ups = logged(capture, kGaveUp);
    if (c.message.empty()) {
      EXPECT_TRUE(capture.lines().empty());
      continue;
    }
    auto& lines = c.message == kRestarted ? restarts : give_ups;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(restarts.size() + give_ups.size(), 1u);
    const std::string head = "\"message\":\"" + std::string(c.message) + "\"," + std::string(c.fields);
    EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
    if (c.message == kRestarted) {
      EXPECT_GE(backoff_ms(lines[0]), 500u);
      EXPECT_LE(backoff_ms(lines[0]), 1000u);
    }
  }
}

TEST_F(Supervised, EndsAfterCancellationAreQuietWhateverTheyAre) {
  for (End end : {End::Completed, End::Failed, End::Permanent, End::Panic}) {
    token = async::CancellationToken();
    logging::LogCapture capture;
    async::run_test(rt, [&]() -> awaitable<void> {
      auto handle = spawn(session_policy(true));
      co_await started.receiver.receive();
      // The supervisor waits for the running job; it does not drop it.
      token.cancel();
      EXPECT_FALSE(handle.is_finished());
      co_await ends.sender.send(end);
      co_await handle.wait();
    });
    EXPECT_TRUE(capture.lines().empty()) << static_cast<int>(end);
  }
}

TEST_F(Supervised, AnAlreadyCancelledTokenStartsNothing) {
  logging::LogCapture capture;
  token.cancel();
  async::run_test(rt, [&]() -> awaitable<void> { co_await spawn(session_policy(true)).wait(); });
  EXPECT_EQ(runs.load(), 0);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(Supervised, AFactoryThatThrowsCountsAsAPanic) {
  logging::LogCapture capture;
  factory_throws = true;
  async::run_test(rt, [&]() -> awaitable<void> {
    auto handle = spawn(session_policy(false));
    co_await clock->wait_for_sleepers(1);
    token.cancel();
    co_await handle.wait();
  });
  auto lines = logged(capture, kRestarted);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("attempt":1,"reason":"panic")"), std::string::npos) << lines[0];
}

TEST_F(Supervised, CancellingDuringTheBackOffEndsAtOnceWithoutAnotherRun) {
  logging::LogCapture capture;
  async::run_test(rt, [&]() -> awaitable<void> {
    auto handle = spawn(session_policy(true));
    co_await end_run(End::Failed);
    co_await clock->wait_for_sleepers(1);
    token.cancel();
    co_await handle.wait();
  });
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(logged(capture, kRestarted).size(), 1u);
  EXPECT_TRUE(logged(capture, kGaveUp).empty());
}

TEST_F(Supervised, BackOffDoublesToItsCapAndAStableRunResetsIt) {
  logging::LogCapture capture;
  async::run_test(rt, [&]() -> awaitable<void> {
    auto handle = spawn(session_policy(true));
    // 1, 2, 4, ..., 256 s, then capped at 300 s.
    for (int s : {1, 2, 4, 8, 16, 32, 64, 128, 256, 300}) co_await fail_and_wait(End::Failed, std::chrono::seconds(s));
    // A run of exactly 300 s counts as stable.
    co_await started.receiver.receive();
    clock->advance(300s);
    co_await ends.sender.send(End::Failed);
    co_await clock->wait_for_sleepers(1);
    token.cancel();
    co_await handle.wait();
  });
  auto lines = logged(capture, kRestarted);
  ASSERT_EQ(lines.size(), 11u);
  const std::uint64_t halves[] = {500, 1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 150000, 500};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_GE(backoff_ms(lines[i]), halves[i]) << i;
    EXPECT_LE(backoff_ms(lines[i]), 2 * halves[i]) << i;
    EXPECT_NE(lines[i].find("\"attempt\":" + std::to_string(i + 1) + ","), std::string::npos) << lines[i];
  }
}

TEST_F(Supervised, TheTwentyFirstRestartWithinTheWindowGivesUpAndRunsTheGiveUpAction) {
  logging::LogCapture capture;
  lifecycle_testing::RecordedEvents events;
  platform::Shell app(events, rt.executor());
  session::AuthSessionLeaseRegistry registry{session::AuthLifecycleWord()};
  auto lease = lifecycle_testing::signed_in_lease(registry, app);
  std::vector<std::string> reasons;
  GiveUpAction give_up{lease.commit_gate, [&](std::string_view reason) { reasons.emplace_back(reason); }};
  async::run_test(rt, [&]() -> awaitable<void> {
    auto handle = spawn(session_policy(true), give_up);
    // Each back-off passes exactly: the twenty restarts span at most 3511 s.
    for (int i = 0; i < 20; ++i) {
      co_await end_run(End::Panic);
      co_await clock->wait_for_sleepers(1);
      clock->advance(std::chrono::milliseconds(backoff_ms(logged(capture, kRestarted).back())));
    }
    co_await end_run(End::Panic);
    co_await handle.wait();
  });
  EXPECT_EQ(logged(capture, kRestarted).size(), 20u);
  auto lines = logged(capture, kGaveUp);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("attempt":21,"reason":"panic","restarts_in_window":20)"), std::string::npos) << lines[0];
  EXPECT_EQ(reasons, std::vector<std::string>{"panic"});
}

TEST_F(Supervised, ARestartLeavesTheWindowWhenItIsAtLeastTheWindowOld) {
  RestartPolicy policy = session_policy(true);
  policy.max_restarts = 1;
  for (auto age : {3599999ms, 3600000ms}) {
    token = async::CancellationToken();
    logging::LogCapture capture;
    async::run_test(rt, [&]() -> awaitable<void> {
      auto handle = spawn(policy);
      co_await fail_and_wait(End::Failed, 1s);  // the one restart, recorded at its end
      co_await started.receiver.receive();
      clock->advance(age - 1s);  // the second end comes `age` after the first
      co_await ends.sender.send(End::Failed);
      if (age == 3600000ms) {
        co_await clock->wait_for_sleepers(1);
        token.cancel();
      }
      co_await handle.wait();
    });
    SCOPED_TRACE(age.count());
    EXPECT_EQ(logged(capture, kGaveUp).size(), age == 3599999ms ? 1u : 0u);
    EXPECT_EQ(logged(capture, kRestarted).size(), age == 3599999ms ? 1u : 2u);
  }
}

TEST_F(Supervised, AbortingTheSupervisorDropsTheRunQuietly) {
  logging::LogCapture capture;
  async::run_test(rt, [&]() -> awaitable<void> {
    auto handle = spawn(session_policy(true));
    co_await started.receiver.receive();
    handle.abort();
    auto r = co_await handle.wait();
    EXPECT_TRUE(!r && r.error().aborted());
  });
  EXPECT_TRUE(capture.lines().empty());
}

TEST(Jitter, LiesBetweenHalfTheDelayAndAllOfItInWholeMilliseconds) {
  using std::chrono::nanoseconds;
  // Below 2 ms the half has no whole millisecond: the delay comes back as is.
  EXPECT_EQ(jitter_restart_delay(1999999ns, 7, 0), 1999999ns);
  // The half of an odd second is exact to the nanosecond.
  for (std::uint64_t counter : {0ULL, 0x9E3779B97F4A7C15ULL, 42ULL}) {
    auto d = jitter_restart_delay(3s, counter, 123456789);
    EXPECT_GE(d, 1500ms);
    EXPECT_LE(d, 3000ms);
    EXPECT_EQ((d - 1500ms) % 1ms, 0ns);
  }
  // SplitMix64's output mix of 0 is 0: the half exactly.
  EXPECT_EQ(jitter_restart_delay(1s, 0, 0), 500ms);
  // mix(1) = 0x5692161D100B05E5, and that mod 501 is 355; the counter and
  // the wall clock's nanoseconds enter alike.
  EXPECT_EQ(jitter_restart_delay(1s, 1, 0), 855ms);
  EXPECT_EQ(jitter_restart_delay(1s, 0, 1), 855ms);
}

TEST(Waits, CancellationWinsWhenBothAreReady) {
  async::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  async::ManualClock clock;
  async::CancellationToken token;
  token.cancel();
  auto [slept, ran, job_ran] = async::run_test(rt, [&]() -> awaitable<std::tuple<WaitEnd, bool, bool>> {
    auto s = co_await sleep_unless_cancelled(clock, token, 0s);
    bool job_ran = false;
    auto r = co_await run_unless_cancelled(token, [&]() -> awaitable<int> {
      job_ran = true;
      co_return 1;
    }());
    co_return std::tuple{s, r.has_value(), job_ran};
  });
  EXPECT_EQ(slept, WaitEnd::Cancelled);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(job_ran);

  async::CancellationToken live;
  auto [elapsed, value] = async::run_test(rt, [&]() -> awaitable<std::pair<WaitEnd, std::optional<int>>> {
    auto s = co_await sleep_unless_cancelled(clock, live, 0s);
    auto r = co_await run_unless_cancelled(live, []() -> awaitable<int> { co_return 7; }());
    co_return std::pair{s, r};
  });
  EXPECT_EQ(elapsed, WaitEnd::Elapsed);
  EXPECT_EQ(value, 7);
}

TEST(Waits, OnlyAStoredWakeUpIsTaken) {
  async::Notify trigger;
  EXPECT_FALSE(take_pending_wakeup(trigger));
  trigger.notify_one();
  EXPECT_TRUE(take_pending_wakeup(trigger));
  EXPECT_FALSE(take_pending_wakeup(trigger));
  // A broadcast reaches the waiters of the moment and stores nothing.
  trigger.notify_waiters();
  EXPECT_FALSE(take_pending_wakeup(trigger));
}

}  // namespace
}  // namespace sorvane::supervise
