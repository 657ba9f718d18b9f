#include "feature/focus/restore/job_store.hpp"

#include "kernel/result/try.hpp"

namespace sorvane::focus::restore {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

namespace {

// A job may hold 366 days; one more row read tells an oversized job.
constexpr std::int64_t kDayRowsRead = 367;

template <class T>
StoreResult<T> lift(sdb::Result<T> r) {
  if (!r) return std::unexpected(FocusDbError(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// One guarded statement; no row matching is a success.
template <class... Args>
awaitable<StoreResult<void>> write_one(const sdb::Pool& pool, std::string_view sql, Args... args) {
  auto done = co_await pool.write([&](sdb::Connection& c) -> sdb::Result<void> {
    SORVANE_TRY(c.exec(sql, args...));
    return {};
  });
  co_return lift(std::move(done));
}

}  // namespace

awaitable<StoreResult<std::optional<HistoryRestoreJob>>> load_history_restore_job(const sdb::Pool& pool) {
  auto loaded = co_await pool.run([](sdb::Connection& c) -> sdb::Result<std::optional<HistoryRestoreJob>> {
    auto row = SORVANE_TRY((c.query_one<std::string, std::string, std::string, std::string, std::optional<std::string>,
                                        std::string, std::string>(
        "SELECT job_id, from_date, through_date, state, pause_reason, created_at, updated_at FROM "
        "focus_history_restore_jobs WHERE singleton=1")));
    if (!row) return std::nullopt;
    HistoryRestoreJob job;
    std::tie(job.job_id, job.from_date, job.through_date, job.state, job.pause_reason, job.created_at,
             job.updated_at) = std::move(*row);
    auto days = SORVANE_TRY((c.query_all<std::string, std::string, std::optional<std::string>,
                                         std::optional<std::string>, std::int64_t, std::int64_t,
                                         std::optional<std::string>, std::optional<std::string>>(
        "SELECT business_date, state, source, result_state, returned_record_count, attempt_count, retry_after_at, "
        "error_code FROM focus_history_restore_job_days WHERE job_id=?1 ORDER BY business_date LIMIT ?2",
        job.job_id, kDayRowsRead)));
    if (static_cast<std::int64_t>(days.size()) >= kDayRowsRead) {
      return std::unexpected(sdb::Error{.kind = sdb::ErrorKind::misuse, .message = "invalid history job size"});
    }
    for (auto& d : days) {
      HistoryRestoreJobDay day;
      std::tie(day.business_date, day.state, day.source, day.result_state, day.returned_record_count,
               day.attempt_count, day.retry_after_at, day.error_code) = std::move(d);
      if (day.state == "done") ++job.completed_days;
      if (day.state == "waiting") ++job.waiting_days;
      if (day.state == "failed") ++job.failed_days;
      if (day.state == "pending" || day.state == "running") ++job.pending_days;
      if (job.state == "running" && day.state == "running" && !job.current_day) job.current_day = day.business_date;
      job.days.push_back(std::move(day));
    }
    job.total_days = job.days.size();
    return job;
  });
  co_return lift(std::move(loaded));
}

awaitable<std::expected<void, HistoryRestoreError>> create_history_restore_job(const sdb::Pool& pool,
                                                                              std::string job_id,
                                                                              std::string from_date,
                                                                              std::string through_date,
                                                                              std::vector<std::string> business_dates,
                                                                              std::string created_at) {
  auto created = co_await pool.write([&](sdb::Connection& c) -> sdb::Result<bool> {
    SORVANE_TRY(c.exec("DELETE FROM focus_history_restore_jobs WHERE state IN ('completed','cancelled')"));
    auto left = SORVANE_TRY(c.query_one<std::int64_t>("SELECT count(*) FROM focus_history_restore_jobs"));
    if (left && *left != 0) return false;
    SORVANE_TRY(c.exec(
        "INSERT INTO focus_history_restore_jobs(job_id,singleton,from_date,through_date,state,created_at,updated_at) "
        "VALUES(?1,1,?2,?3,?4,?5,?5)",
        job_id, from_date, through_date, std::string(business_dates.empty() ? "completed" : "running"), created_at));
    for (const auto& date : business_dates) {
      SORVANE_TRY(c.exec(
          "INSERT INTO focus_history_restore_job_days(job_id,business_date,state) VALUES(?1,?2,'pending')", job_id,
          date));
    }
    return true;
  });
  if (!created) {
    co_return std::unexpected(HistoryRestoreError{.kind = HistoryRestoreError::Kind::job_database,
                                                  .db = FocusDbError(std::move(created.error()))});
  }
  if (!*created) co_return std::unexpected(HistoryRestoreError{.kind = HistoryRestoreError::Kind::job_exists});
  co_return std::expected<void, HistoryRestoreError>{};
}

awaitable<StoreResult<void>> set_restore_job_state(const sdb::Pool& pool, std::string job_id, std::string state,
                                                   std::optional<std::string> pause_reason, std::string now) {
  co_return co_await write_one(pool,
                               "UPDATE focus_history_restore_jobs SET state=?2,pause_reason=?3,updated_at=?4 WHERE "
                               "job_id=?1 AND state NOT IN ('completed','cancelled')",
                               job_id, state, pause_reason, now);
}

awaitable<StoreResult<void>> pause_running_restore_job(const sdb::Pool& pool, std::string job_id, std::string reason,
                                                       std::string now) {
  co_return co_await write_one(pool,
                               "UPDATE focus_history_restore_jobs SET state='paused',pause_reason=?2,updated_at=?3 "
                               "WHERE job_id=?1 AND state='running'",
                               job_id, reason, now);
}

awaitable<StoreResult<void>> requeue_running_job_days(const sdb::Pool& pool, std::string job_id) {
  co_return co_await write_one(
      pool, "UPDATE focus_history_restore_job_days SET state='pending' WHERE job_id=?1 AND state='running'", job_id);
}

awaitable<StoreResult<std::vector<std::string>>> list_due_restore_days(const sdb::Pool& pool, std::string job_id,
                                                                      std::string now) {
  auto rows = co_await pool.run([&](sdb::Connection& c) {
    return c.query_all<std::string>(
        "SELECT business_date FROM focus_history_restore_job_days WHERE job_id=?1 AND (state IN ('pending','failed') "
        "OR (state='waiting' AND (retry_after_at IS NULL OR retry_after_at<=?2))) ORDER BY business_date",
        job_id, now);
  });
  if (!rows) co_return std::unexpected(FocusDbError(std::move(rows.error())));
  co_return std::move(*rows);
}

awaitable<StoreResult<void>> claim_restore_day(const sdb::Pool& pool, std::string job_id, std::string business_date) {
  co_return co_await write_one(
      pool,
      "UPDATE focus_history_restore_job_days SET state='running',attempt_count=attempt_count+1,error_code=NULL WHERE "
      "job_id=?1 AND business_date=?2 AND EXISTS(SELECT 1 FROM focus_history_restore_jobs WHERE job_id=?1 AND "
      "state='running')",
      job_id, business_date);
}

awaitable<StoreResult<void>> record_restore_day_result(const sdb::Pool& pool, std::string job_id,
                                                       std::string business_date, DayResult r, std::string now) {
  auto done = co_await pool.write([&](sdb::Connection& c) -> sdb::Result<void> {
    SORVANE_TRY(c.exec(
        "UPDATE focus_history_restore_job_days SET state=?3,source=?4,result_state=?5,returned_record_count=?6,"
        "retry_after_at=?7,error_code=?8 WHERE job_id=?1 AND business_date=?2 AND state='running'",
        job_id, business_date, r.state, r.source, r.result_state, r.returned_record_count, r.retry_after_at,
        r.error_code));
    SORVANE_TRY(c.exec("UPDATE focus_history_restore_jobs SET updated_at=?2 WHERE job_id=?1", job_id, now));
    return {};
  });
  co_return lift(std::move(done));
}

awaitable<StoreResult<void>> finish_restore_job(const sdb::Pool& pool, std::string job_id, std::string now) {
  co_return co_await write_one(
      pool,
      "UPDATE focus_history_restore_jobs SET state=CASE WHEN EXISTS(SELECT 1 FROM focus_history_restore_job_days "
      "WHERE job_id=?1 AND state<>'done') THEN 'paused' ELSE 'completed' END,pause_reason=CASE WHEN EXISTS(SELECT 1 "
      "FROM focus_history_restore_job_days WHERE job_id=?1 AND state<>'done') THEN 'needs_attention' ELSE NULL "
      "END,updated_at=?2 WHERE job_id=?1 AND state='running'",
      job_id, now);
}

}  // namespace sorvane::focus::restore
