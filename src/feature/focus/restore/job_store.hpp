#pragma once

// The history restore's job and its days in "data.db": at most one job,
// one row per business day. Every update that can race with a pause, cancel
// or resume is guarded on the current state, so a guard that matches no row
// is a successful no-op.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/command_error.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::focus::restore {

struct HistoryRestoreJobDay {
  std::string business_date;
  std::string state;  // pending, running, done, waiting, failed
  std::optional<std::string> source;
  std::optional<std::string> result_state;
  std::int64_t returned_record_count = 0;
  std::int64_t attempt_count = 0;
  std::optional<std::string> retry_after_at;
  std::optional<std::string> error_code;
  bool operator==(const HistoryRestoreJobDay&) const = default;
};
constexpr auto json_form(json::Tag<HistoryRestoreJobDay>) {
  using T = HistoryRestoreJobDay;
  return json::record<T>(
      "struct HistoryRestoreJobDay", json::field<&T::business_date>("business_date"), json::field<&T::state>("state"),
      json::field<&T::source>("source", json::required), json::field<&T::result_state>("result_state", json::required),
      json::field<&T::returned_record_count>("returned_record_count"),
      json::field<&T::attempt_count>("attempt_count"),
      json::field<&T::retry_after_at>("retry_after_at", json::required),
      json::field<&T::error_code>("error_code", json::required));
}

struct HistoryRestoreJob {
  std::string job_id;
  std::string from_date;
  std::string through_date;
  std::string state;  // running, paused, completed, cancelled
  std::optional<std::string> pause_reason;
  std::string created_at;
  std::string updated_at;
  std::uint64_t total_days = 0;
  std::uint64_t completed_days = 0;
  std::uint64_t waiting_days = 0;
  std::uint64_t failed_days = 0;
  std::uint64_t pending_days = 0;  // pending or running
  std::optional<std::string> current_day;
  std::vector<HistoryRestoreJobDay> days;
  bool operator==(const HistoryRestoreJob&) const = default;
};
constexpr auto json_form(json::Tag<HistoryRestoreJob>) {
  using T = HistoryRestoreJob;
  return json::record<T>(
      "struct HistoryRestoreJob", json::field<&T::job_id>("job_id"), json::field<&T::from_date>("from_date"),
      json::field<&T::through_date>("through_date"), json::field<&T::state>("state"),
      json::field<&T::pause_reason>("pause_reason", json::required), json::field<&T::created_at>("created_at"),
      json::field<&T::updated_at>("updated_at"), json::field<&T::total_days>("total_days"),
      json::field<&T::completed_days>("completed_days"), json::field<&T::waiting_days>("waiting_days"),
      json::field<&T::failed_days>("failed_days"), json::field<&T::pending_days>("pending_days"),
      json::field<&T::current_day>("current_day", json::required), json::field<&T::days>("days"));
}

template <class T>
using StoreResult = std::expected<T, FocusDbError>;

// What the runner records for a claimed day.
struct DayResult {
  std::string state;  // done, waiting, failed
  std::optional<std::string> source;
  std::optional<std::string> result_state;
  std::int64_t returned_record_count = 0;
  std::optional<std::string> retry_after_at;
  std::optional<std::string> error_code;
};

// "now" arguments are UTC texts of one width ("...T..:..:..mmmZ"), so they
// order as texts.
boost::asio::awaitable<StoreResult<std::optional<HistoryRestoreJob>>> load_history_restore_job(
    const sorvane::db::Pool& pool);
// Drops a completed or cancelled job first; refuses (job exists) while a
// paused or running one remains. No dates: the job is written completed.
boost::asio::awaitable<std::expected<void, HistoryRestoreError>> create_history_restore_job(
    const sorvane::db::Pool& pool, std::string job_id, std::string from_date, std::string through_date,
    std::vector<std::string> business_dates, std::string created_at);
boost::asio::awaitable<StoreResult<void>> set_restore_job_state(const sorvane::db::Pool& pool, std::string job_id,
                                                               std::string state,
                                                               std::optional<std::string> pause_reason,
                                                               std::string now);
boost::asio::awaitable<StoreResult<void>> pause_running_restore_job(const sorvane::db::Pool& pool, std::string job_id,
                                                                   std::string reason, std::string now);
boost::asio::awaitable<StoreResult<void>> requeue_running_job_days(const sorvane::db::Pool& pool, std::string job_id);
boost::asio::awaitable<StoreResult<std::vector<std::string>>> list_due_restore_days(const sorvane::db::Pool& pool,
                                                                                   std::string job_id,
                                                                                   std::string now);
boost::asio::awaitable<StoreResult<void>> claim_restore_day(const sorvane::db::Pool& pool, std::string job_id,
                                                           std::string business_date);
boost::asio::awaitable<StoreResult<void>> record_restore_day_result(const sorvane::db::Pool& pool, std::string job_id,
                                                                   std::string business_date, DayResult result,
                                                                   std::string now);
boost::asio::awaitable<StoreResult<void>> finish_restore_job(const sorvane::db::Pool& pool, std::string job_id,
                                                            std::string now);

}  // namespace sorvane::focus::restore
