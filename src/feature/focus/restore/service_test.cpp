#include "feature/focus/restore/commands.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "kernel/async/notify.hpp"

namespace sorvane::focus::restore {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;
using DayAnswer = std::expected<v1::RestoreRecordsDayResponse, CommandError>;
using Page = std::expected<v1::ListRestorableRecordDaysResponse, std::string>;

// The manual clock's wall time is 2023-11-15 06:13 at UTC+8, so the last
// day outside the hot week is 2023-11-08.
constexpr std::string_view kLastColdDay = "2023-11-08";

v1::RestoreRecordsDayResponse day_reply(std::int32_t state, std::string date, std::int32_t retry = 0) {
  return {state, {}, 0, 1, retry, std::move(date)};
}

class HistoryRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.open());
    commands::FocusCommandContext c{f.pool(), "u", "aaaaaaaa-0000-4000-8000-000000000001", 0, {}, f.clock(), nullptr};
    c.restore_day = [this](v1::RestoreRecordsDayRequest r) -> awaitable<DayAnswer> {
      asked.push_back(r.business_date);
      if (stall_days) {
        entered.notify_one();
        co_await stall.notified();
      }
      auto it = answers.find(r.business_date);
      if (it == answers.end() || it->second.empty()) co_return day_reply(5, r.business_date);
      auto a = it->second.front();
      it->second.erase(it->second.begin());
      co_return a;
    };
    ctx = std::make_shared<const commands::FocusCommandContext>(std::move(c));
    slot = std::make_shared<commands::FixedContextSource>(ctx);
    services = std::make_shared<HistoryRestoreServices>(
        [this](const commands::FocusCommandContext&) -> ListDaysPage {
          return [this](v1::ListRestorableRecordDaysRequest r) -> awaitable<Page> {
            requests.push_back(r);
            if (stall_listing) co_await async::CancellationToken().cancelled();
            if (pages.empty()) co_return v1::ListRestorableRecordDaysResponse{};
            auto p = pages.front();
            pages.erase(pages.begin());
            co_return p;
          };
        },
        f.clock());
  }
  template <class A>
  auto run(A a) {
    return async::run_test(f.runtime(), std::move(a));
  }
  template <class T>
  static std::string text(const commands::Reply<T>& r) {
    return r ? json::encode(*r) : json::to_text(r.error());
  }
  static std::string code(const commands::Reply<HistoryRestoreJob>& r) {
    return r ? "ok" : json::from_value<CommandError>(r.error())->code;
  }
  commands::Reply<HistoryRestoreJob> start(std::string from, std::string through) {
    return run(focus_history_restore_start(slot, services, std::move(from), std::move(through)));
  }
  // Waits for the recorded runner's task to end.
  void settle() {
    auto service = services->for_context(ctx);
    run([service]() -> awaitable<int> {
      std::optional<async::TaskHandle> handle;
      {
        auto guard = co_await service->slot().lock.lock();
        if (service->slot().runner) handle = service->slot().runner->second;
      }
      if (handle) co_await handle->wait();
      co_return 0;
    });
  }
  HistoryRestoreJob job() {
    auto r = run(focus_history_restore_get(slot, services));
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : HistoryRestoreJob{};
  }
  static Page page(std::vector<std::string> days, std::string next = "", bool more = false) {
    return v1::ListRestorableRecordDaysResponse{std::move(days), std::move(next), more};
  }

  FocusDbFixture f;
  std::shared_ptr<const commands::FocusCommandContext> ctx;
  std::shared_ptr<commands::FixedContextSource> slot;
  std::shared_ptr<HistoryRestoreServices> services;
  std::map<std::string, std::vector<DayAnswer>> answers;
  std::vector<std::string> asked;
  std::vector<Page> pages;
  std::vector<v1::ListRestorableRecordDaysRequest> requests;
  bool stall_listing = false;
  bool stall_days = false;
  async::Notify stall;
  async::Notify entered;
};

TEST_F(HistoryRestore, RangeRules) {
  struct Case {
    std::string from, through, want;
  };
  const Case cases[] = {
      {std::string(kLastColdDay), std::string(kLastColdDay), "ok"},
      {"2023-11-09", "2023-11-09", "invalid_argument"},  // inside the hot week
      {"2022-11-08", std::string(kLastColdDay), "ok"},   // 366 days
      {"2022-11-07", std::string(kLastColdDay), "invalid_argument"},
      {"2023-11-02", "2023-11-01", "invalid_argument"},
      {"2023-11-1", "2023-11-02", "invalid_argument"},
      {"2023-02-29", "2023-03-01", "invalid_argument"},
      {"2023-11-01 ", "2023-11-02", "invalid_argument"},
  };
  for (const auto& c : cases) {
    auto r = start(c.from, c.through);
    EXPECT_EQ(code(r), c.want) << c.from << ".." << c.through;
    // An empty listing writes a completed job and starts no runner.
    if (r) EXPECT_EQ(std::tuple(r->state, r->total_days), std::tuple(std::string("completed"), 0u));
  }
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(HistoryRestore, ListingPageRules) {
  std::vector<std::string> hundred;
  for (int d = 1; d <= 100; ++d) hundred.push_back(format_date(date_from_days(days_from_date(*parse_date("2023-01-01")) + d - 1)));
  struct Case {
    std::string_view name;
    std::vector<Page> pages;
    std::string want;  // the days joined, or the code
  };
  const Case cases[] = {
      {"one", {page({"2023-01-02", "2023-01-05"}, "2023-01-05")}, "2023-01-02,2023-01-05"},
      {"two", {page(hundred, hundred.back(), true), page({"2023-06-01"})}, "101 days"},
      {"more_without_full_page", {page({"2023-01-02"}, "2023-01-02", true)}, "invalid_response"},
      {"more_without_next", {page(hundred, "", true)}, "invalid_response"},
      {"next_not_last", {page({"2023-01-02", "2023-01-05"}, "2023-01-02")}, "invalid_response"},
      {"outside", {page({"2022-12-31"})}, "invalid_response"},
      {"after_through", {page({"2023-11-09"})}, "invalid_response"},
      {"not_rising", {page({"2023-01-05", "2023-01-02"})}, "invalid_response"},
      {"repeated", {page({"2023-01-05", "2023-01-05"})}, "invalid_response"},
      {"loose_date", {page({"2023-1-05"})}, "invalid_response"},
      {"over_a_page", {page([&] { auto h = hundred; h.push_back("2023-06-01"); return h; }())}, "invalid_response"},
      {"five_pages", std::vector<Page>(5, page(hundred, hundred.back(), true)), "invalid_response"},
      {"service", {std::unexpected(std::string("rate_limited"))}, "rate_limited"},
  };
  for (const auto& c : cases) {
    pages = c.pages;
    requests.clear();
    auto service = services->for_context(ctx);
    auto r = run(list_restorable_history_days(*service, "2023-01-01", "2023-11-08"));
    std::string got;
    if (!r) {
      got = r.error().code;
    } else if (r->size() > 3) {
      got = std::to_string(r->size()) + " days";
    } else {
      for (const auto& d : *r) got += (got.empty() ? "" : ",") + d;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // Later pages ask after the last day received.
  pages = {page(hundred, hundred.back(), true), page({})};
  requests.clear();
  ASSERT_TRUE(run(list_restorable_history_days(*services->for_context(ctx), "2023-01-01", "2023-11-08")));
  EXPECT_EQ(requests.at(0).after_date, "");
  EXPECT_EQ(requests.at(1).after_date, hundred.back());
}

TEST_F(HistoryRestore, RunsDaysPausesForWaitingDaysAndResumes) {
  pages = {page({"2023-11-01", "2023-11-02", "2023-11-03"})};
  answers["2023-11-01"] = {day_reply(4, "2023-11-01")};
  answers["2023-11-02"] = {day_reply(5, "2023-11-02")};
  answers["2023-11-03"] = {day_reply(2, "2023-11-03", 1), day_reply(5, "2023-11-03")};
  auto started = start("2023-11-01", "2023-11-03");
  ASSERT_TRUE(started) << text(started);
  settle();
  auto j = job();
  EXPECT_EQ(std::tuple(j.state, j.pause_reason, j.completed_days, j.waiting_days),
            std::tuple(std::string("paused"), std::optional<std::string>("needs_attention"), 2u, 1u));
  EXPECT_EQ(j.days[2], (HistoryRestoreJobDay{"2023-11-03", "waiting", "archive", "cold", 0, 1,
                                             "2023-11-14T22:13:21.000Z", {}}));
  // Another start is refused while the job is paused.
  EXPECT_EQ(code(start("2023-11-01", "2023-11-01")), "history_job_exists");
  // The id is compared exactly.
  std::string upper = j.job_id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(code(run(focus_history_restore_resume(slot, services, upper))), "history_job_not_found");

  // Before the retry time the waiting day is not due: the pass finds
  // nothing and pauses again.
  auto resumed = run(focus_history_restore_resume(slot, services, j.job_id));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->pause_reason, std::nullopt);
  settle();
  EXPECT_EQ(job().pause_reason, "needs_attention");
  f.clock()->advance(std::chrono::seconds(1));
  ASSERT_TRUE(run(focus_history_restore_resume(slot, services, j.job_id)));
  settle();
  j = job();
  EXPECT_EQ(std::tuple(j.state, j.pause_reason, j.completed_days, j.days[2].attempt_count),
            std::tuple(std::string("completed"), std::optional<std::string>(), 3u, 2));
  EXPECT_EQ(asked, (std::vector<std::string>{"2023-11-01", "2023-11-02", "2023-11-03", "2023-11-03"}));
  // A completed job: pause and cancel give it back unchanged.
  for (auto* stop : {&focus_history_restore_pause, &focus_history_restore_cancel}) {
    EXPECT_EQ(run((*stop)(slot, services, j.job_id))->state, "completed");
  }
}

TEST_F(HistoryRestore, FailedDaysEitherStopTheRunOrWaitForTheNextPass) {
  struct Case {
    std::string_view name;
    CommandError error;
    std::string reason;  // the job's pause reason
    std::size_t asked;   // days asked in the pass
  };
  const Case cases[] = {
      {"network", {"transport_error", "网络/IO：down"}, "network", 1},
      {"auth", {"auth_error", "未登录"}, "auth_error", 1},
      {"bad_reply", {"invalid_response", "invalid history day response"}, "needs_attention", 2},
  };
  for (const auto& c : cases) {
    f.exec("DELETE FROM focus_history_restore_jobs");
    asked.clear();
    pages = {page({"2023-11-01", "2023-11-02"})};
    answers["2023-11-01"] = {std::unexpected(c.error)};
    ASSERT_TRUE(start("2023-11-01", "2023-11-02")) << c.name;
    settle();
    auto j = job();
    EXPECT_EQ(std::tuple(j.state, j.pause_reason, asked.size()),
              std::tuple(std::string("paused"), std::optional<std::string>(c.reason), c.asked))
        << c.name;
    EXPECT_EQ(j.days[0].state, "failed") << c.name;
    EXPECT_EQ(j.days[0].error_code, c.name == "bad_reply" ? "invalid_response" : c.reason) << c.name;
  }
}

TEST_F(HistoryRestore, PauseAndCancelWinOverADayInFlight) {
  for (auto [stop, state, reason] : {std::tuple(&focus_history_restore_pause, "paused", std::optional<std::string>("user_paused")),
                                     std::tuple(&focus_history_restore_cancel, "cancelled", std::optional<std::string>())}) {
    f.exec("DELETE FROM focus_history_restore_jobs");
    pages = {page({"2023-11-01"})};
    stall_days = true;
    asked.clear();
    auto started = start("2023-11-01", "2023-11-01");
    ASSERT_TRUE(started);
    // Stop once the runner is inside its request.
    auto& permit = services->for_context(ctx)->permit();
    auto r = run([&]() -> awaitable<commands::Reply<HistoryRestoreJob>> {
      co_await entered.notified();
      // The runner holds the history-transfer permit while it works.
      EXPECT_EQ(permit.available(), 0u);
      co_return co_await (*stop)(slot, services, started->job_id);
    });
    ASSERT_TRUE(r) << text(r);
    EXPECT_EQ(permit.available(), 1u);
    EXPECT_EQ(std::tuple(r->state, r->pause_reason), std::tuple(std::string(state), reason));
    EXPECT_EQ(r->days[0].state, "pending");
    EXPECT_EQ(r->days[0].attempt_count, 1);
    stall_days = false;
  }
}

TEST_F(HistoryRestore, ARunnerThatEndedLeavesTheJobInterrupted) {
  pages = {page({"2023-11-01"})};
  auto started = start("2023-11-01", "2023-11-01");
  ASSERT_TRUE(started);
  settle();
  // As if the runner had died mid-day.
  f.exec("UPDATE focus_history_restore_jobs SET state='running', pause_reason=NULL");
  f.exec("UPDATE focus_history_restore_job_days SET state='running'");
  auto j = job();
  EXPECT_EQ(std::tuple(j.state, j.pause_reason, j.days[0].state),
            std::tuple(std::string("paused"), std::optional<std::string>("interrupted"), std::string("pending")));
}

TEST_F(HistoryRestore, ASlowListingIsANetworkFailureAndWritesNoJob) {
  stall_listing = true;
  auto r = run([&]() -> awaitable<commands::Reply<HistoryRestoreJob>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, "start", focus_history_restore_start(slot, services, "2023-11-01", "2023-11-01"));
    co_await f.clock()->wait_for_sleepers(1);
    f.clock()->advance(std::chrono::seconds(15));
    co_return *co_await task.join();
  });
  EXPECT_EQ(text(r), R"({"code":"network","message":"历史数据请求未完成，请稍后重试"})");
  auto none = run(focus_history_restore_get(slot, services));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(HistoryRestore, ARunnerWaitsForTheTransferPermitAndCanBePausedMeanwhile) {
  pages = {page({"2023-11-01"})};
  answers["2023-11-01"] = {day_reply(5, "2023-11-01")};
  auto backup = services->for_context(ctx)->permit().try_acquire();
  ASSERT_TRUE(backup);
  auto started = start("2023-11-01", "2023-11-01");
  ASSERT_TRUE(started) << text(started);
  auto paused = run(focus_history_restore_pause(slot, services, started->job_id));
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, "paused");
  ASSERT_TRUE(run(focus_history_restore_resume(slot, services, started->job_id)));
  EXPECT_TRUE(asked.empty());
  backup->release();
  settle();
  EXPECT_EQ(asked, std::vector<std::string>{"2023-11-01"});
  EXPECT_EQ(job().state, "completed");
}

TEST_F(HistoryRestore, ASessionsServicesShareItsPermitAndEndWithItsToken) {
  auto permit = std::make_shared<async::Semaphore>(1);
  async::CancellationToken session;
  auto before = services->for_context(ctx);
  services->attach_session(permit, session);
  EXPECT_TRUE(before->session().is_cancelled());
  auto service = services->for_context(ctx);
  // The session's context with other hidden applications: the same service.
  auto rehidden = std::make_shared<commands::FocusCommandContext>(*ctx);
  rehidden->hidden = {{"app.hidden", 0, std::nullopt}};
  EXPECT_EQ(services->for_context(rehidden), service);
  EXPECT_FALSE(service->session().is_cancelled());
  auto held = permit->try_acquire();
  ASSERT_TRUE(held);
  EXPECT_FALSE(service->permit().try_acquire());
  session.cancel();
  EXPECT_TRUE(service->session().is_cancelled());
  EXPECT_EQ(code(start("2023-11-01", "2023-11-01")), "not_ready");
}

TEST_F(HistoryRestore, WithoutAnAccountEveryCommandIsNotReady) {
  auto nobody = std::make_shared<commands::FixedContextSource>(nullptr);
  const std::string not_ready = R"({"code":"not_ready","message":"focus 未就绪（未登录或 KeyManager 未初始化）"})";
  EXPECT_EQ(text(run(focus_history_restore_start(nobody, services, "2023-11-01", "2023-11-01"))), not_ready);
  EXPECT_EQ(text(run(focus_history_restore_resume(nobody, services, "x"))), not_ready);
  EXPECT_EQ(text(run(focus_history_restore_pause(nobody, services, "x"))), not_ready);
  EXPECT_EQ(text(run(focus_history_restore_cancel(nobody, services, "x"))), not_ready);
  EXPECT_EQ(text(run(focus_history_restore_get(nobody, services))), not_ready);
  EXPECT_EQ(text(run(focus_history_restore_get(slot, nullptr))), not_ready);
}

}  // namespace
}  // namespace sorvane::focus::restore
