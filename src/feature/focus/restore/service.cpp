#include "feature/focus/restore/service.hpp"

#include <chrono>

#include "feature/focus/commands/archived_day.hpp"
#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "feature/focus/waits/waits.hpp"
#include "kernel/async/select.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::focus::restore {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kTarget = "focus.history_restore";
constexpr std::size_t kMostPages = 4;
constexpr std::size_t kPageDays = 100;
constexpr std::size_t kMostDays = 366;

using K = HistoryRestoreError::Kind;

HistoryRestoreError failure(std::string code) { return {.kind = K::failure, .code = std::move(code)}; }

// A day whose failure stops the whole pass: the next days would fail alike.
bool halts_run(std::string_view code) {
  return code == "network" || code == "db_error" || code == "auth_error" || code == "rate_limited" ||
         code == "remote_error" || code == "permission_denied";
}

std::string_view state_text(RestoreState s) {
  switch (s) {
    case RestoreState::archiving: return "archiving";
    case RestoreState::cold: return "cold";
    case RestoreState::restoring: return "restoring";
    case RestoreState::ready: return "ready";
    case RestoreState::empty: return "empty";
  }
  return "cold";
}

// One day fetched, checked and stored the way the archived-day command does
// it; its failure as the code of its command error.
awaitable<DayResult> restore_one_day(const HistoryRestoreService& service, const std::string& date) {
  auto source = std::make_shared<commands::FixedContextSource>(service.context_ptr());
  auto reply = co_await commands::focus_restore_archived_records_day(source, date);
  if (!reply) {
    auto error = json::from_value<CommandError>(reply.error());
    std::string code = error ? error->code : "invalid_response";
    // The transport's failures all read "transport_error" there; for a run
    // of days they are a network stop, not a day to skip.
    if (code == "transport_error") code = "network";
    co_return DayResult{.state = "failed", .error_code = std::move(code)};
  }
  DayResult out{.source = std::string(reply->source == RestoreSource::snapshot ? "snapshot" : "archive"),
                .result_state = std::string(state_text(reply->state)),
                .returned_record_count = reply->returned_record_count};
  if (reply->state == RestoreState::ready || reply->state == RestoreState::empty) {
    out.state = "done";
  } else {
    out.state = "waiting";
    if (reply->retry_after_seconds >= 1) {
      out.retry_after_at = format_utc_millis(service.now_ms() + std::int64_t{reply->retry_after_seconds} * 1000);
    }
  }
  co_return out;
}

}  // namespace

HistoryRestoreError history_db_error(FocusDbError e) { return {.kind = K::job_database, .db = std::move(e)}; }

std::int64_t HistoryRestoreService::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->wall_now().time_since_epoch()).count();
}

std::string HistoryRestoreService::now_text() const { return format_utc_millis(now_ms()); }

HistoryRestoreServices::~HistoryRestoreServices() { end_session(); }

std::shared_ptr<HistoryRestoreService> HistoryRestoreServices::for_context(
    std::shared_ptr<const commands::FocusCommandContext> ctx) {
  std::lock_guard lock(mutex_);
  // A session's contexts share its restore lock; they differ only in what
  // the user hid since, which a restore does not read.
  if (current_ && current_->context().restore_lock == ctx->restore_lock) return current_;
  if (current_) current_->session().cancel();
  auto list_page = make_list_page_ ? make_list_page_(*ctx) : ListDaysPage{};
  current_ = std::make_shared<HistoryRestoreService>(std::move(ctx), std::move(list_page), clock_,
                                                     session_ ? session_->child() : async::CancellationToken(),
                                                     permit_);
  return current_;
}

void HistoryRestoreServices::attach_session(std::shared_ptr<async::Semaphore> permit,
                                            async::CancellationToken session) {
  std::lock_guard lock(mutex_);
  if (current_) current_->session().cancel();
  current_.reset();
  if (permit) permit_ = std::move(permit);
  session_ = std::move(session);
}

std::string transfer_error_code(const transport::TransportError& e) {
  using transport::RpcErrorCode;
  if (e.network()) return "network";
  if (e.codec()) return "invalid_response";
  switch (e.rpc()->code) {
    case RpcErrorCode::Unauthenticated: return "auth_error";
    case RpcErrorCode::PermissionDenied: return "permission_denied";
    case RpcErrorCode::ResourceExhausted: return "rate_limited";
    case RpcErrorCode::Unavailable:
    case RpcErrorCode::DeadlineExceeded: return "network";
    default: return "remote_error";
  }
}

void HistoryRestoreServices::end_session() {
  std::lock_guard lock(mutex_);
  if (current_) current_->session().cancel();
  current_.reset();
}

bool is_strict_date(std::string_view text) {
  if (text.size() != 10) return false;
  auto d = parse_date(text);
  return d && format_date(*d) == text;
}

awaitable<std::expected<std::vector<std::string>, HistoryRestoreError>> list_restorable_history_days(
    const HistoryRestoreService& service, std::string from_date, std::string through_date) {
  const auto invalid = [] { return std::unexpected(failure("invalid_response")); };
  if (!service.list_page()) co_return std::unexpected(failure("auth_error"));
  std::vector<std::string> days;
  std::string after;
  for (std::size_t page = 0; page < kMostPages; ++page) {
    if (service.session().is_cancelled()) co_return std::unexpected(HistoryRestoreError{.kind = K::cancelled});
    auto reply = co_await service.list_page()(v1::ListRestorableRecordDaysRequest{
        .from_date = from_date, .through_date = through_date, .after_date = after,
        .limit = static_cast<std::int32_t>(kPageDays)});
    if (!reply) co_return std::unexpected(failure(std::move(reply.error())));
    const auto& dates = reply->business_dates;
    if (dates.size() > kPageDays || (reply->has_more && dates.size() != kPageDays)) co_return invalid();
    for (const auto& d : dates) {
      // Strict dates of one width order as texts.
      if (!is_strict_date(d) || d < from_date || d > through_date || (!days.empty() && d <= days.back())) {
        co_return invalid();
      }
      days.push_back(d);
    }
    if (!reply->next_after_date.empty() && (dates.empty() || reply->next_after_date != dates.back())) {
      co_return invalid();
    }
    if (reply->has_more && reply->next_after_date.empty()) co_return invalid();
    if (days.size() > kMostDays) co_return invalid();
    if (!reply->has_more) co_return days;
    after = reply->next_after_date;
  }
  co_return invalid();
}

awaitable<void> run_history_restore(std::shared_ptr<HistoryRestoreService> service, std::string job_id,
                                    async::CancellationToken token) {
  const auto& pool = service->pool();
  // One history transfer at a time: a running local backup finishes first.
  auto permit = co_await cancellable_permit(token, service->permit());
  if (permit.index() == 0) co_return;
  auto stop_on = [&](std::string code) -> awaitable<void> {
    auto paused = co_await pause_running_restore_job(pool, job_id, code, service->now_text());
    auto requeued = co_await requeue_running_job_days(pool, job_id);
    SLOG_WARN(kTarget, "history restore job stopped", {"code", code},
              {"store", paused && requeued ? "ok" : "not written"});
  };
  auto due = co_await list_due_restore_days(pool, job_id, service->now_text());
  if (!due) {
    co_await stop_on("db_error");
    co_return;
  }
  for (const auto& date : *due) {
    if (token.is_cancelled()) co_return;
    if (!co_await claim_restore_day(pool, job_id, date)) {
      co_await stop_on("db_error");
      co_return;
    }
    // A pause or cancel wins over a day in flight; its stopper requeues it.
    auto raced = co_await async::select(restore_one_day(*service, date), token.cancelled());
    if (raced.index() == 1) co_return;
    DayResult result = std::get<0>(std::move(raced));
    const std::optional<std::string> code = result.error_code;
    if (!co_await record_restore_day_result(pool, job_id, date, std::move(result), service->now_text())) {
      co_await stop_on("db_error");
      co_return;
    }
    if (code && halts_run(*code)) {
      auto paused = co_await set_restore_job_state(pool, job_id, "paused", *code, service->now_text());
      auto requeued = co_await requeue_running_job_days(pool, job_id);
      SLOG_WARN(kTarget, "history restore job stopped", {"code", *code},
                {"store", paused && requeued ? "ok" : "not written"});
      co_return;
    }
  }
  if (token.is_cancelled()) co_return;
  if (!co_await finish_restore_job(pool, job_id, service->now_text())) co_await stop_on("db_error");
}

std::pair<async::CancellationToken, async::TaskHandle> spawn_history_restore_runner(
    const boost::asio::any_io_executor& ex, std::shared_ptr<HistoryRestoreService> service, std::string job_id) {
  auto token = service->session().child();
  auto join = async::spawn(ex, "focus.history_restore",
                           [service = std::move(service), job_id = std::move(job_id), token]() -> awaitable<void> {
                             co_await run_history_restore(service, job_id, token);
                           });
  async::TaskHandle handle = join.handle();
  join.detach();
  return {std::move(token), std::move(handle)};
}

awaitable<void> stop_restore_runner(RunnerSlot& slot) {
  auto runner = std::exchange(slot.runner, std::nullopt);
  if (!runner) co_return;
  runner->first.cancel();
  co_await runner->second.wait();
}

awaitable<std::expected<void, HistoryRestoreError>> pause_interrupted_restore_job(HistoryRestoreService& service) {
  auto& slot = service.slot();
  if (!slot.runner || !slot.runner->second.is_finished()) co_return std::expected<void, HistoryRestoreError>{};
  co_await stop_restore_runner(slot);
  auto job = co_await load_history_restore_job(service.pool());
  if (!job) co_return std::unexpected(history_db_error(std::move(job.error())));
  if (*job && (*job)->state == "running") {
    auto paused = co_await pause_running_restore_job(service.pool(), (*job)->job_id, "interrupted", service.now_text());
    if (!paused) co_return std::unexpected(history_db_error(std::move(paused.error())));
    auto requeued = co_await requeue_running_job_days(service.pool(), (*job)->job_id);
    if (!requeued) co_return std::unexpected(history_db_error(std::move(requeued.error())));
  }
  co_return std::expected<void, HistoryRestoreError>{};
}

awaitable<std::expected<HistoryRestoreJob, HistoryRestoreError>> stop_history_restore(
    HistoryRestoreService& service, std::string job_id, std::string state, std::optional<std::string> reason) {
  const auto cancelled = [] { return std::unexpected(HistoryRestoreError{.kind = K::cancelled}); };
  const auto not_found = [] { return std::unexpected(HistoryRestoreError{.kind = K::job_not_found}); };
  if (service.session().is_cancelled()) co_return cancelled();
  auto guard = co_await service.slot().lock.lock();
  auto job = co_await load_history_restore_job(service.pool());
  if (!job) co_return std::unexpected(history_db_error(std::move(job.error())));
  if (!*job || (*job)->job_id != job_id) co_return not_found();
  if (service.session().is_cancelled()) co_return cancelled();
  if ((*job)->state == "completed" || (*job)->state == "cancelled") co_return std::move(**job);
  if (service.slot().runner) service.slot().runner->first.cancel();
  auto set = co_await set_restore_job_state(service.pool(), job_id, std::move(state), std::move(reason),
                                            service.now_text());
  if (!set) co_return std::unexpected(history_db_error(std::move(set.error())));
  co_await stop_restore_runner(service.slot());
  auto requeued = co_await requeue_running_job_days(service.pool(), job_id);
  if (!requeued) co_return std::unexpected(history_db_error(std::move(requeued.error())));
  if (service.session().is_cancelled()) co_return cancelled();
  auto reloaded = co_await load_history_restore_job(service.pool());
  if (!reloaded) co_return std::unexpected(history_db_error(std::move(reloaded.error())));
  if (!*reloaded || (*reloaded)->job_id != job_id) co_return not_found();
  co_return std::move(**reloaded);
}

}  // namespace sorvane::focus::restore
