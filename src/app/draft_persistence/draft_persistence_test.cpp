#include "app/draft_persistence/draft_persistence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/draft_persistence/fakes.hpp"
#include "app/supervise/testing.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"

namespace sorvane::draft_persistence {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using fakes::Step;
using lifecycle_testing::logged;
using Instant = async::Clock::Instant;
using Duration = async::Clock::Duration;

constexpr std::string_view kNotYet = "focus draft not saved yet; retrying";
constexpr std::string_view kRetried = "focus draft saved after retrying";
constexpr std::string_view kDropped = "focus draft dropped: the row is invalid";
constexpr std::string_view kLost = "focus draft not saved before the session ended";
constexpr std::string_view kExit = "focus draft drain task 退出（mpsc 关闭）";

class Drain : public ::testing::Test {
 protected:
  async::Runtime rt{{.workers = 2, .blocking_threads = 2}};
  lifecycle_testing::RecordedEvents events;
  platform::Shell app{events, rt.executor()};
  session::AuthSessionLeaseRegistry registry{session::AuthLifecycleWord()};
  session::RuntimeLease lease = lifecycle_testing::signed_in_lease(registry, app);
  std::shared_ptr<lifecycle_testing::DeadlineClock> clock = std::make_shared<lifecycle_testing::DeadlineClock>();
  std::shared_ptr<fakes::FakePersistence> store = std::make_shared<fakes::FakePersistence>();
  std::shared_ptr<fakes::FakeSpool> spool = std::make_shared<fakes::FakeSpool>();
  async::Channel<FocusDraft> queue = async::Channel<FocusDraft>::create(100);
  // The times of the records-changed notifications.
  async::Channel<Instant> changes = async::Channel<Instant>::create(64);
  std::shared_ptr<std::atomic<bool>> draft_failed = std::make_shared<std::atomic<bool>>(false);
  async::CancellationToken token = lease.cancel.child();

  DrainDeps deps(bool with_spool = true) {
    return DrainDeps{&app,
                     store,
                     with_spool ? std::shared_ptr<FocusSpool>(spool) : nullptr,
                     [this] { (void)changes.sender.try_send(clock->now()); },
                     lease.commit_gate,
                     token,
                     draft_failed,
                     *ids::Uuid::parse("0190f6c2-0000-7000-8000-0000000000dd"),
                     clock,
                     rt.blocking()};
  }
  static FocusDraft draft(int n) {
    FocusDraft d;
    d.id = *ids::Uuid::parse("0190f6c2-0000-7000-8000-0000000000" + std::to_string(10 + n));
    d.bundle_id = "Code.exe";
    d.window_title = "secret title";
    d.start = async::ManualClock::default_wall;
    d.end = d.start + 10s;
    return d;
  }
  async::JoinHandle<void> start(bool with_spool = true) {
    return async::spawn(rt.executor(), "drain",
                        [this, d = deps(with_spool)] { return run_focus_draft_drain(queue.receiver, d); });
  }
  void close_queue() { auto gone = std::move(queue.sender); }
  std::vector<std::string> unsaved_events() { return events.payloads_of("focus:tracking_failed"); }
};

TEST_F(Drain, AFailedWriteIsRetriedByItsCategory) {
  struct Case {
    Step failure;
    std::string_view category;  // empty: retried within the attempt, no warning
  };
  const Case cases[] = {
      {Step::code("5"), ""},          {Step::code("6"), ""},           {Step::code("517"), ""},
      {Step::code("+5"), ""},         {Step::pool_timeout(), ""},      {Step::code("19"), "sqlite_invalid"},
      {Step::code("20"), "sqlite_invalid"}, {Step::code("25"), "sqlite_invalid"}, {Step::code("2067"), "sqlite_invalid"},
      {Step::code("abc"), "sqlite_write"},  {Step::fail(), "sqlite_write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.error.code.value_or("no code"));
    queue = async::Channel<FocusDraft>::create(100);
    store->script_writes({c.failure});
    logging::LogCapture capture;
    async::run_test(rt, [&]() -> awaitable<void> {
      auto drain = start();
      const Instant t0 = clock->now();
      co_await queue.sender.send(draft(1));
      // A busy database gets a second write 100 ms later; any other failure
      // waits for the next attempt.
      co_await clock->pass(t0, c.category.empty() ? Duration(100ms) : Duration(250ms));
      co_await store->written.receiver.receive();
      close_queue();
      co_await drain.wait();
    });
    if (c.category.empty()) {
      EXPECT_TRUE(logged(capture, kNotYet).empty());
      EXPECT_TRUE(logged(capture, kRetried).empty());
    } else {
      EXPECT_EQ(logged(capture, kNotYet), std::vector<std::string>{"\"message\":\"" + std::string(kNotYet) +
                                                                   "\",\"category\":\"" + std::string(c.category) +
                                                                   "\",\"attempts\":1"});
      EXPECT_EQ(logged(capture, kRetried),
                std::vector<std::string>{"\"message\":\"" + std::string(kRetried) + "\",\"attempts\":2"});
    }
  }
  EXPECT_EQ(spool->acknowledged().size(), std::size(cases));
}

TEST_F(Drain, TimeLimitsOfTheSealAndTheWrite) {
  logging::LogCapture capture;
  store->script_seals({Step::hang()});
  store->script_writes({Step::hang()});
  async::run_test(rt, [&]() -> awaitable<void> {
    auto drain = start();
    const Instant t0 = clock->now();
    co_await queue.sender.send(draft(1));
    co_await clock->pass(t0, 1s);        // the seal's time limit
    co_await clock->pass(t0 + 1s, 250ms);  // the back-off
    const Instant t1 = t0 + 1250ms;
    co_await clock->pass(t1, 6s);        // the write's time limit
    co_await clock->pass(t1 + 6s, 100ms);  // the second write of the attempt
    co_await store->written.receiver.receive();
    close_queue();
    co_await drain.wait();
  });
  EXPECT_EQ(logged(capture, kNotYet), std::vector<std::string>{"\"message\":\"" + std::string(kNotYet) +
                                                               "\",\"category\":\"encryption_timeout\",\"attempts\":1"});
  EXPECT_EQ(logged(capture, kRetried).size(), 1u);
  EXPECT_EQ(store->created_at.size(), 1u);
}

TEST_F(Drain, ADraftFailingFor13MinutesWarnsOnceAMinuteAndEscalatesAtTwoAndTwelve) {
  logging::LogCapture capture;
  store->script_writes(std::vector<Step>(40, Step::code("abc")));
  async::run_test(rt, [&]() -> awaitable<void> {
    auto drain = start();
    Instant t = clock->now();
    co_await queue.sender.send(draft(1));
    Duration backoff = 250ms;
    // Attempts at 0, 0.25, 0.75, ..., 61.75, 91.75, 121.75 s, then every
    // 30 s: the 31st at 721.75 s.
    for (int i = 0; i < 30; ++i) {
      // Once the attempt has reached its write, the seal's time limit (1 s,
      // like one back-off) is over.
      co_await store->calls.receiver.receive();
      co_await clock->pass(t, backoff);
      t += backoff;
      backoff = std::min<Duration>(backoff * 2, 30s);
    }
    co_await store->calls.receiver.receive();
    co_await clock->wait_for_deadline(t + 30s);
    // The session ends during the back-off: one more attempt, which fails.
    token.cancel();
    close_queue();
    co_await drain.wait();
  });
  EXPECT_EQ(logged(capture, kNotYet).size(), 13u);
  EXPECT_EQ(unsaved_events(), (std::vector<std::string>{"\"records_unsaved\"", "\"records_unsaved\""}));
  EXPECT_EQ(logged(capture, kLost), std::vector<std::string>{"\"message\":\"" + std::string(kLost) +
                                                             "\",\"category\":\"sqlite_write\",\"queued_drafts\":0"});
  EXPECT_TRUE(draft_failed->load());
  EXPECT_TRUE(spool->acknowledged().empty());
  EXPECT_EQ(logged(capture, kExit).size(), 1u);
}

TEST_F(Drain, ASignOutDuringABackOffLosesTheDraftInHandAndSavesTheQueuedOnes) {
  logging::LogCapture capture;
  store->script_writes({Step::code("abc"), Step::code("abc")});
  async::run_test(rt, [&]() -> awaitable<void> {
    const Instant t0 = clock->now();
    for (int n = 1; n <= 3; ++n) co_await queue.sender.send(draft(n));
    auto drain = start();
    co_await clock->wait_for_deadline(t0 + 250ms);
    token.cancel();
    co_await store->written.receiver.receive();
    co_await store->written.receiver.receive();
    close_queue();
    co_await drain.wait();
  });
  EXPECT_TRUE(draft_failed->load());
  EXPECT_EQ(logged(capture, kLost), std::vector<std::string>{"\"message\":\"" + std::string(kLost) +
                                                             "\",\"category\":\"sqlite_write\",\"queued_drafts\":2"});
  EXPECT_EQ(spool->acknowledged(), (std::vector<ids::Uuid>{draft(2).id, draft(3).id}));
  // The session is over: nothing reaches the pages.
  EXPECT_TRUE(unsaved_events().empty());
}

TEST_F(Drain, AfterSignOutEveryQueuedDraftIsStillSavedAndAcknowledged) {
  token.cancel();
  async::run_test(rt, [&]() -> awaitable<void> {
    for (int n = 1; n <= 5; ++n) co_await queue.sender.send(draft(n));
    close_queue();
    co_await start().wait();
  });
  std::vector<ids::Uuid> all;
  for (int n = 1; n <= 5; ++n) all.push_back(draft(n).id);
  EXPECT_EQ(spool->acknowledged(), all);
  EXPECT_FALSE(draft_failed->load());
}

TEST_F(Drain, RecordsChangedIsSentAtMostOnceASecondAndBeforeTheExit) {
  logging::LogCapture capture;
  std::vector<Instant> sent;
  async::run_test(rt, [&]() -> awaitable<void> {
    const Instant t0 = clock->now();
    auto drain = start();
    for (int n = 1; n <= 3; ++n) co_await queue.sender.send(draft(n));
    sent.push_back(*co_await changes.receiver.receive());
    co_await clock->pass(t0, 1s);
    sent.push_back(*co_await changes.receiver.receive());
    // One more save inside the next second, then the queue closes: the
    // pending notification goes out before the drain ends.
    co_await queue.sender.send(draft(4));
    co_await store->written.receiver.receive();
    close_queue();
    sent.push_back(*co_await changes.receiver.receive());
    co_await drain.wait();
  });
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1] - sent[0], 1s);
  EXPECT_EQ(sent[2], sent[1]);
  EXPECT_EQ(logged(capture, kExit).size(), 1u);
}

TEST_F(Drain, TheThirdRefusalDropsTheDraftButTheSpoolKeepsIt) {
  for (bool with_spool : {true, false}) {
    SCOPED_TRACE(with_spool);
    queue = async::Channel<FocusDraft>::create(100);
    store->script_writes({Step::code("2067"), Step::code("2067"), Step::code("2067")});
    logging::LogCapture capture;
    async::run_test(rt, [&]() -> awaitable<void> {
      const Instant t0 = clock->now();
      auto drain = start(with_spool);
      co_await queue.sender.send(draft(1));
      co_await clock->pass(t0, 250ms);
      co_await clock->pass(t0 + 250ms, 500ms);
      co_await queue.sender.send(draft(2));
      co_await store->written.receiver.receive();
      close_queue();
      co_await drain.wait();
    });
    // One warning: the second refusal comes within the minute.
    EXPECT_EQ(logged(capture, kNotYet).size(), 1u);
    EXPECT_EQ(logged(capture, kDropped),
              std::vector<std::string>{"\"message\":\"" + std::string(kDropped) +
                                       "\",\"category\":\"sqlite_invalid\",\"attempts\":1,\"kept_in_spool\":" +
                                       (with_spool ? "true" : "false")});
    EXPECT_FALSE(draft_failed->load());
  }
  // Only the saved drafts left the spool; without one the pages were told.
  EXPECT_EQ(spool->acknowledged(), std::vector<ids::Uuid>{draft(2).id});
  EXPECT_EQ(unsaved_events(), std::vector<std::string>{"\"records_unsaved\""});
}

TEST_F(Drain, APanicRestartsTheDrainOnTheSameQueueAndTellsThePagesOnce) {
  logging::LogCapture capture;
  store->script_writes({Step::panic()});
  async::run_test(rt, [&]() -> awaitable<void> {
    const Instant t0 = clock->now();
    auto drain = spawn_focus_draft_drain(rt.executor(), std::move(queue.receiver), deps());
    co_await queue.sender.send(draft(1));
    // Past the seal (whose time limit ends at 1 s) the write panics; the
    // supervisor waits half a second to one before the next run.
    co_await store->calls.receiver.receive();
    clock->advance_to(co_await clock->wait_for_deadline_in(t0 + 500ms, t0 + 1s));
    co_await queue.sender.send(draft(2));
    co_await store->written.receiver.receive();
    close_queue();
    co_await drain.wait();
  });
  EXPECT_TRUE(draft_failed->load());
  EXPECT_EQ(unsaved_events(), std::vector<std::string>{"\"records_unsaved\""});
  EXPECT_EQ(logged(capture, "background task stopped unexpectedly; restarting").size(), 1u);
  EXPECT_EQ(spool->acknowledged(), std::vector<ids::Uuid>{draft(2).id});
}

TEST(SpanClamp, TheEndIsAtMostEightHoursAfterTheStart) {
  const WallTime start = async::ManualClock::default_wall;
  EXPECT_EQ(clamp_span_end(start, start + 28800s), start + 28800s);
  EXPECT_EQ(clamp_span_end(start, start + 28800900ms), start + 28800900ms);
  EXPECT_EQ(clamp_span_end(start, start + 28801s), start + 28800s);
  EXPECT_EQ(clamp_span_end(start, start + 9h), start + 8h);
  EXPECT_EQ(clamp_span_end(start, start - 5s), start - 5s);
}

}  // namespace
}  // namespace sorvane::draft_persistence
