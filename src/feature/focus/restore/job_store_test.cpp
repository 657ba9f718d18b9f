#include "feature/focus/restore/job_store.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"

namespace sorvane::focus::restore {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;

constexpr std::string_view kT0 = "2024-01-01T00:00:00.000Z";
constexpr std::string_view kT1 = "2024-01-01T00:00:01.000Z";

class JobStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(f.open()); }
  template <class A>
  auto run(A a) {
    return async::run_test(f.runtime(), std::move(a));
  }
  std::optional<HistoryRestoreJob> load() {
    auto job = run(load_history_restore_job(f.pool()));
    EXPECT_TRUE(job.has_value());
    return job ? *job : std::nullopt;
  }
  // A job with its days, each day given as "date:state".
  void seed(std::string_view state, std::initializer_list<std::pair<std::string_view, std::string_view>> days,
            std::string_view job = "j") {
    f.run("INSERT INTO focus_history_restore_jobs(job_id,singleton,from_date,through_date,state,created_at,updated_at) "
          "VALUES(?1,1,'2024-01-01','2024-12-31',?2,?3,?3)",
          job, state, kT0);
    for (const auto& [date, s] : days) {
      f.run("INSERT INTO focus_history_restore_job_days(job_id,business_date,state) VALUES(?1,?2,?3)", job, date, s);
    }
  }
  std::string day_state(std::string_view date) {
    return *f.one<std::string>("SELECT state FROM focus_history_restore_job_days WHERE business_date=?1", date);
  }
  FocusDbFixture f;
};

TEST_F(JobStore, CreateLoadAndTheOneJobRule) {
  EXPECT_EQ(load(), std::nullopt);
  ASSERT_TRUE(run(create_history_restore_job(f.pool(), "a", "2024-01-01", "2024-01-03", {"2024-01-01", "2024-01-03"},
                                             std::string(kT0))));
  auto job = load();
  ASSERT_TRUE(job);
  EXPECT_EQ(json::encode(*job),
            R"({"job_id":"a","from_date":"2024-01-01","through_date":"2024-01-03","state":"running",)"
            R"("pause_reason":null,"created_at":"2024-01-01T00:00:00.000Z","updated_at":"2024-01-01T00:00:00.000Z",)"
            R"("total_days":2,"completed_days":0,"waiting_days":0,"failed_days":0,"pending_days":2,"current_day":null,)"
            R"("days":[{"business_date":"2024-01-01","state":"pending","source":null,"result_state":null,)"
            R"("returned_record_count":0,"attempt_count":0,"retry_after_at":null,"error_code":null},)"
            R"({"business_date":"2024-01-03","state":"pending","source":null,"result_state":null,)"
            R"("returned_record_count":0,"attempt_count":0,"retry_after_at":null,"error_code":null}]})");

  // Running or paused: refused, nothing touched.
  for (std::string_view state : {"running", "paused"}) {
    f.run("UPDATE focus_history_restore_jobs SET state=?1", state);
    auto again = run(create_history_restore_job(f.pool(), "b", "2024-01-01", "2024-01-01", {"2024-01-01"},
                                                std::string(kT1)));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, HistoryRestoreError::Kind::job_exists) << state;
    EXPECT_EQ(load()->job_id, "a");
    EXPECT_EQ(load()->total_days, 2u);
  }
  // A terminal job and its days make way; no days writes a completed job.
  f.run("UPDATE focus_history_restore_jobs SET state='cancelled'");
  ASSERT_TRUE(run(create_history_restore_job(f.pool(), "c", "2024-02-01", "2024-02-02", {}, std::string(kT1))));
  job = load();
  EXPECT_EQ(job->job_id, "c");
  EXPECT_EQ(job->state, "completed");
  EXPECT_EQ(job->total_days, 0u);
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM focus_history_restore_job_days"), 0);
}

TEST_F(JobStore, CountsCurrentDayAndTheSizeLimit) {
  seed("running", {{"2024-01-01", "done"}, {"2024-01-02", "running"}, {"2024-01-03", "waiting"},
                   {"2024-01-04", "failed"}, {"2024-01-05", "pending"}, {"2024-01-06", "running"}});
  auto job = load();
  EXPECT_EQ(std::tuple(job->total_days, job->completed_days, job->waiting_days, job->failed_days, job->pending_days),
            std::tuple(6u, 1u, 1u, 1u, 3u));
  EXPECT_EQ(job->current_day, "2024-01-02");
  // Only a running job names a current day.
  f.run("UPDATE focus_history_restore_jobs SET state='paused'");
  EXPECT_EQ(load()->current_day, std::nullopt);

  f.exec("DELETE FROM focus_history_restore_job_days");
  f.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<365) "
         "INSERT INTO focus_history_restore_job_days(job_id,business_date,state) "
         "SELECT 'j', date('2024-01-01', '+' || i || ' days'), 'pending' FROM n");
  EXPECT_EQ(load()->total_days, 366u);
  f.exec("INSERT INTO focus_history_restore_job_days(job_id,business_date,state) VALUES('j','2030-01-01','pending')");
  auto oversized = run(load_history_restore_job(f.pool()));
  ASSERT_FALSE(oversized);
  EXPECT_NE(oversized.error().display().find("invalid history job size"), std::string::npos);
}

TEST_F(JobStore, GuardedUpdatesOnlyMoveWhatTheirStateAllows) {
  seed("running", {{"2024-01-01", "pending"}, {"2024-01-02", "failed"}, {"2024-01-03", "waiting"},
                   {"2024-01-04", "waiting"}, {"2024-01-05", "waiting"}, {"2024-01-06", "done"},
                   {"2024-01-07", "running"}});
  f.run("UPDATE focus_history_restore_job_days SET retry_after_at=?1 WHERE business_date='2024-01-04'", kT1);
  f.run("UPDATE focus_history_restore_job_days SET retry_after_at='2024-01-01T00:00:01.001Z' "
        "WHERE business_date='2024-01-05'");
  f.run("UPDATE focus_history_restore_job_days SET error_code='network' WHERE business_date='2024-01-02'");
  // Due at T1: pending, failed, waiting without a time or due by T1.
  EXPECT_EQ(*run(list_due_restore_days(f.pool(), "j", std::string(kT1))),
            (std::vector<std::string>{"2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04"}));

  ASSERT_TRUE(run(claim_restore_day(f.pool(), "j", "2024-01-02")));
  EXPECT_EQ(load()->days[1], (HistoryRestoreJobDay{"2024-01-02", "running", {}, {}, 0, 1, {}, {}}));

  // A late result for a day that is no longer running keeps the day but
  // moves the job's time.
  ASSERT_TRUE(run(record_restore_day_result(f.pool(), "j", "2024-01-01",
                                            DayResult{"done", "archive", "ready", 3, {}, {}}, std::string(kT1))));
  EXPECT_EQ(day_state("2024-01-01"), "pending");
  EXPECT_EQ(load()->updated_at, kT1);
  ASSERT_TRUE(run(record_restore_day_result(f.pool(), "j", "2024-01-02",
                                            DayResult{"waiting", "archive", "cold", 0, std::string(kT1), {}},
                                            std::string(kT1))));
  EXPECT_EQ(load()->days[1], (HistoryRestoreJobDay{"2024-01-02", "waiting", "archive", "cold", 0, 1, std::string(kT1), {}}));

  // Requeue touches running days only.
  ASSERT_TRUE(run(requeue_running_job_days(f.pool(), "j")));
  EXPECT_EQ(day_state("2024-01-07"), "pending");
  EXPECT_EQ(day_state("2024-01-06"), "done");

  // Not running: claims and finishing do nothing; pause_running needs running.
  ASSERT_TRUE(run(set_restore_job_state(f.pool(), "j", "paused", "user_paused", std::string(kT1))));
  ASSERT_TRUE(run(claim_restore_day(f.pool(), "j", "2024-01-01")));
  EXPECT_EQ(day_state("2024-01-01"), "pending");
  ASSERT_TRUE(run(finish_restore_job(f.pool(), "j", std::string(kT1))));
  ASSERT_TRUE(run(pause_running_restore_job(f.pool(), "j", "interrupted", std::string(kT1))));
  EXPECT_EQ(load()->pause_reason, "user_paused");

  // Finishing a running job: paused "needs_attention" while a day is not done.
  ASSERT_TRUE(run(set_restore_job_state(f.pool(), "j", "running", std::nullopt, std::string(kT1))));
  ASSERT_TRUE(run(finish_restore_job(f.pool(), "j", std::string(kT1))));
  EXPECT_EQ(std::tuple(load()->state, load()->pause_reason), std::tuple("paused", std::optional<std::string>("needs_attention")));
  f.exec("UPDATE focus_history_restore_job_days SET state='done'");
  f.exec("UPDATE focus_history_restore_jobs SET state='running', pause_reason=NULL");
  ASSERT_TRUE(run(finish_restore_job(f.pool(), "j", std::string(kT1))));
  EXPECT_EQ(load()->state, "completed");
  // Terminal: no update changes it, its time included.
  ASSERT_TRUE(run(set_restore_job_state(f.pool(), "j", "running", std::nullopt, "2025-01-01T00:00:00.000Z")));
  EXPECT_EQ(std::tuple(load()->state, load()->updated_at), std::tuple(std::string("completed"), std::string(kT1)));
}

TEST_F(JobStore, FinishingARunningJobWithoutDaysCompletesIt) {
  seed("running", {});
  ASSERT_TRUE(run(finish_restore_job(f.pool(), "j", std::string(kT1))));
  EXPECT_EQ(load()->state, "completed");
  EXPECT_EQ(load()->pause_reason, std::nullopt);
}

}  // namespace
}  // namespace sorvane::focus::restore
