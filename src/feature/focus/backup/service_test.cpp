#include "feature/focus/backup/commands.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "feature/focus/db/local_backup.hpp"
#include "feature/focus/db/testing.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/task.hpp"

namespace sorvane::focus::backup {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;
using Answer = std::expected<v1::BackupLocalRecordsResponse, std::string>;
using namespace std::chrono_literals;

constexpr std::string_view kDevice = "aaaaaaaa-0000-4000-8000-000000000001";

std::string id(char c) { return std::string("01900000-0000-7000-8000-0000000000") + c + "1"; }

v1::BackupLocalRecordsResponse reply(std::vector<std::string> stored,
                                     std::vector<v1::LocalBackupRejectedRecord> rejected = {}) {
  v1::BackupLocalRecordsResponse r;
  r.stored_event_ids = std::move(stored);
  r.rejected = std::move(rejected);
  return r;
}

class LocalBackup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(f.open()); }
  void TearDown() override {
    if (!service) return;
    service->token().cancel();
    if (worker) async::run_test(f.runtime(), [h = *worker]() mutable -> awaitable<int> {
        co_await h.wait();
        co_return 0;
      });
  }

  // A service on the manual clock with its worker running.
  void start_service(LocalBackupTimings timings = {}) {
    BackupCall call = [this](v1::BackupLocalRecordsRequest r) -> awaitable<Answer> {
      std::optional<Answer> scripted;
      bool hold = false;
      {
        std::lock_guard lock(mutex);
        requests.push_back(r);
        hold = stall;
        if (!answers.empty()) {
          scripted = answers.front();
          answers.pop_front();
        }
      }
      if (hold) {
        entered.notify_one();
        co_await async::CancellationToken().cancelled();
      }
      if (scripted) co_return *scripted;
      std::vector<std::string> all;
      for (const auto& rec : r.records) all.push_back(rec.client_event_id);
      co_return reply(std::move(all));
    };
    service = std::make_shared<LocalBackupService>(
        LocalBackupInputs{f.pool(), std::string(kDevice), std::move(call), permit, async::CancellationToken(),
                          f.clock(), timings});
    auto join = async::spawn(f.runtime().executor(), "backup worker",
                             [s = service]() -> awaitable<void> { co_await run_local_backup_worker(s); });
    worker = join.handle();
    join.detach();
  }
  template <class A>
  auto run(A a) {
    return async::run_test(f.runtime(), std::move(a));
  }
  LocalBackupStatus start() {
    auto s = run(service->start());
    EXPECT_TRUE(s);
    return s.value_or(LocalBackupStatus{});
  }
  // Waits for the first status that `pred` accepts.
  LocalBackupStatus until(std::function<bool(const LocalBackupStatus&)> pred) {
    return run([this, pred]() -> awaitable<LocalBackupStatus> {
      auto rx = service->subscribe();
      for (;;) {
        auto s = rx.borrow_and_update();
        if (pred(s)) co_return s;
        co_await rx.changed();
      }
    });
  }
  LocalBackupStatus until_state(BackupState state) {
    return until([state](const LocalBackupStatus& s) { return s.state == static_cast<std::uint8_t>(state); });
  }
  void wait_sleepers(std::size_t n) {
    run([this, n]() -> awaitable<int> {
      co_await f.clock()->wait_for_sleepers(n);
      co_return 0;
    });
  }
  // Until a stalled call has been made.
  void wait_entered() {
    run([this]() -> awaitable<int> {
      co_await entered.notified();
      co_return 0;
    });
  }
  std::size_t request_count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  std::optional<std::string> mark(const std::string& event) {
    return f.one<std::string>("SELECT outcome FROM focus_local_backup_marks WHERE client_event_id = ?1", event);
  }
  void add(char c, std::string_view started, int local_dirty = 3) {
    f.add_usage(id(c), kDevice, "app.editor", started, "2023-11-05T00:00:00.000Z", local_dirty);
  }

  FocusDbFixture f;
  std::shared_ptr<async::Semaphore> permit = std::make_shared<async::Semaphore>(1);
  std::shared_ptr<LocalBackupService> service;
  std::optional<async::TaskHandle> worker;
  std::mutex mutex;
  std::vector<v1::BackupLocalRecordsRequest> requests;
  std::deque<Answer> answers;
  bool stall = false;
  async::Notify entered;
};

TEST_F(LocalBackup, SendsOneServiceDayACallAndKeepsEachFinalVerdictOnce) {
  // Service days begin at 16:00Z (midnight at UTC+8).
  add('a', "2023-11-01T15:59:59.000Z");
  add('b', "2023-11-01T16:00:00.000Z");
  add('c', "2023-11-02T03:00:00.000Z");
  add('d', "2023-11-02T04:00:00.000Z");
  add('e', "2023-11-02T05:00:00.000Z");
  add('f', "2023-11-02T06:00:00.000Z", 1);  // can still sync: not this backup's
  add('9', "2023-11-03T01:00:00.000Z");     // stored by an earlier backup
  f.run("INSERT INTO focus_local_backup_marks (client_event_id, outcome, marked_at) VALUES (?1, 'stored', ?2)", id('9'),
        "2023-11-04T00:00:00.000Z");
  answers = {reply({id('a')}),
             reply({id('b'), id('7')}, {{id('c'), kRejectedInvalid}, {id('d'), kRejectedDayFull}, {id('e'), 9}})};
  start_service({0s, 15s, 300s});
  const LocalBackupStatus started = start();
  EXPECT_EQ(std::tuple(started.state, started.total), std::tuple(std::uint8_t{1}, std::int64_t{5}));
  const LocalBackupStatus done = until_state(BackupState::completed);
  EXPECT_EQ(std::tuple(done.reason, done.done, done.total, done.stored),
            std::tuple(std::optional<std::string>(), std::int64_t{5}, std::int64_t{5}, std::int64_t{2}));

  ASSERT_EQ(requests.size(), 2u);
  const std::pair<std::string, std::vector<std::string>> want[] = {{"2023-11-01", {id('a')}},
                                                                    {"2023-11-02", {id('b'), id('c'), id('d'), id('e')}}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].device_id, kDevice);
    EXPECT_EQ(requests[i].business_date, want[i].first);
    std::vector<std::string> sent;
    for (const auto& r : requests[i].records) sent.push_back(r.client_event_id);
    EXPECT_EQ(sent, want[i].second) << i;
  }
  const std::pair<std::string, std::optional<std::string>> marks[] = {
      {id('a'), "stored"}, {id('b'), "stored"}, {id('c'), "invalid"}, {id('d'), "day_full"},
      {id('e'), std::nullopt},  // refused, but not for good
      {id('7'), std::nullopt},  // not in the batch
      {id('f'), std::nullopt}};
  for (const auto& [event, outcome] : marks) EXPECT_EQ(mark(event), outcome) << event;

  auto summary = run(db::local_backup_summary(f.pool()));
  ASSERT_TRUE(summary);
  EXPECT_EQ(std::tuple(summary->pending, summary->backed_up), std::tuple(std::int64_t{1}, std::int64_t{3}));
  // A second job sends only what is still pending.
  start();
  until_state(BackupState::completed);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].records.at(0).client_event_id, id('e'));
}

TEST_F(LocalBackup, ServiceDownPausesWithItsCodeAndResumesByItself) {
  add('a', "2023-11-01T04:00:00.000Z");
  add('b', "2023-11-02T04:00:00.000Z");
  answers = {std::unexpected(std::string("network"))};
  start_service();
  start();
  const LocalBackupStatus paused = until_state(BackupState::paused);
  EXPECT_EQ(paused.reason, "network");
  EXPECT_EQ(paused.done, 0);
  EXPECT_EQ(mark(id('a')), std::nullopt);
  // The permit is free while the job waits: a restore may run meanwhile.
  EXPECT_EQ(permit->available(), 1u);

  wait_sleepers(1);
  f.clock()->advance(299s);
  EXPECT_EQ(service->status().state, static_cast<std::uint8_t>(BackupState::paused));
  EXPECT_EQ(request_count(), 1u);
  f.clock()->advance(1s);
  until_state(BackupState::running);
  // Requests stay half a second apart, also after the pause.
  wait_sleepers(1);
  EXPECT_EQ(request_count(), 1u);
  f.clock()->advance(500ms);
  until([](const LocalBackupStatus& s) { return s.done == 1; });
  wait_sleepers(1);
  f.clock()->advance(499ms);
  EXPECT_EQ(request_count(), 2u);
  f.clock()->advance(1ms);
  const LocalBackupStatus done = until_state(BackupState::completed);
  EXPECT_EQ(std::tuple(done.done, done.stored), std::tuple(std::int64_t{2}, std::int64_t{2}));
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].business_date, requests[0].business_date);
  EXPECT_EQ(mark(id('a')), "stored");
  EXPECT_EQ(mark(id('b')), "stored");
}

TEST_F(LocalBackup, ACallOverItsLimitPausesAsANetworkFailure) {
  add('a', "2023-11-01T04:00:00.000Z");
  stall = true;
  start_service();
  start();
  wait_entered();
  wait_sleepers(1);
  f.clock()->advance(15s);
  EXPECT_EQ(until_state(BackupState::paused).reason, "network");
  EXPECT_EQ(mark(id('a')), std::nullopt);
}

TEST_F(LocalBackup, ACancelMidDayWritesNothingAndFreesThePermit) {
  add('a', "2023-11-01T04:00:00.000Z");
  stall = true;
  start_service();
  start();
  wait_entered();
  // The call in flight holds the history-transfer permit.
  EXPECT_EQ(permit->available(), 0u);
  auto cancelled = run(service->cancel());
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(local_backup_status_view(*cancelled).state, "stopped");
  EXPECT_EQ(mark(id('a')), std::nullopt);
  EXPECT_EQ(permit->available(), 1u);
  // The day is sent again by the next job.
  {
    std::lock_guard lock(mutex);
    stall = false;
  }
  start();
  EXPECT_EQ(until_state(BackupState::completed).stored, 1);
  EXPECT_EQ(mark(id('a')), "stored");
}

TEST_F(LocalBackup, ARestoreHoldingThePermitKeepsTheBackupWaiting) {
  add('a', "2023-11-01T04:00:00.000Z");
  auto restore = permit->try_acquire();
  ASSERT_TRUE(restore);
  start_service();
  EXPECT_EQ(start().state, static_cast<std::uint8_t>(BackupState::running));
  // A second start joins the job that waits.
  EXPECT_EQ(start().total, 1);
  // Waiting for the permit can be cancelled.
  auto cancelled = run(service->cancel());
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->state, static_cast<std::uint8_t>(BackupState::stopped));
  EXPECT_EQ(request_count(), 0u);

  start();
  EXPECT_EQ(request_count(), 0u);
  restore->release();
  EXPECT_EQ(until_state(BackupState::completed).stored, 1);
  EXPECT_EQ(request_count(), 1u);
}

TEST_F(LocalBackup, CommandsAnswerTheJobOrNotReady) {
  auto ctx = std::make_shared<const commands::FocusCommandContext>(
      commands::FocusCommandContext{f.pool(), "u", std::string(kDevice), 0, {}, f.clock(), nullptr});
  auto slot = std::make_shared<commands::FixedContextSource>(ctx);
  auto services = std::make_shared<LocalBackupServices>();
  const auto text = [](const Reply<LocalBackupStatusView>& r) {
    return r ? json::encode(*r) : json::to_text(r.error());
  };
  EXPECT_EQ(json::from_value<CommandError>(run(focus_local_backup_get(slot, services)).error())->code, "not_ready");
  start_service();
  services->install(service);
  EXPECT_EQ(text(run(focus_local_backup_get(slot, services))),
            R"({"state":"idle","reason":null,"done":0,"total":0,"stored":0})");
  // Nothing pending: the job is done at once.
  EXPECT_EQ(text(run(focus_local_backup_start(slot, services))),
            R"({"state":"completed","reason":null,"done":0,"total":0,"stored":0})");
  EXPECT_EQ(text(run(focus_local_backup_cancel(slot, services))),
            R"({"state":"completed","reason":null,"done":0,"total":0,"stored":0})");
  // The session's end refuses the commands.
  service->token().cancel();
  EXPECT_EQ(json::from_value<CommandError>(run(focus_local_backup_start(slot, services)).error())->code, "not_ready");
}

}  // namespace
}  // namespace sorvane::focus::backup
