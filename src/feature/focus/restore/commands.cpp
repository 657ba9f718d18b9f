#include "feature/focus/restore/commands.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "feature/focus/model/calendar.hpp"
#include "kernel/async/select.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::focus::restore {

using boost::asio::awaitable;

namespace {

using K = HistoryRestoreError::Kind;
constexpr auto kListingLimit = std::chrono::seconds(15);
// Service days count at UTC+8; the last seven of them are still hot.
constexpr std::int64_t kServiceOffsetSeconds = 8 * 3'600;
constexpr std::int64_t kHotDays = 7;
constexpr std::int64_t kMostRangeDays = 366;

template <class T>
Reply<T> fail(const HistoryRestoreError& e) {
  return std::unexpected(json::to_value(cmd_error_history_restore(e)));
}
template <class T>
Reply<T> fail(K kind) {
  return fail<T>(HistoryRestoreError{.kind = kind});
}

awaitable<std::expected<std::shared_ptr<HistoryRestoreService>, CommandError>> acquire_history_restore_service(
    const Slot& slot, const Services& services) {
  if (!services) co_return std::unexpected(cmd_error_focus_not_ready());
  auto ctx = co_await slot->context();
  if (!ctx) {
    // Nobody is signed in any more: a runner of the last account stops.
    services->end_session();
    co_return std::unexpected(cmd_error_focus_not_ready());
  }
  auto service = services->for_context(std::move(*ctx));
  if (service->session().is_cancelled()) co_return std::unexpected(cmd_error_focus_not_ready());
  co_return service;
}

bool valid_range(const HistoryRestoreService& service, const std::string& from, const std::string& through) {
  if (!is_strict_date(from) || !is_strict_date(through)) return false;
  const std::int64_t from_day = days_from_date(*parse_date(from));
  const std::int64_t through_day = days_from_date(*parse_date(through));
  const std::int64_t now_s = service.now_ms() / 1000;
  const std::int64_t local_s = now_s + kServiceOffsetSeconds;
  const std::int64_t today = local_s / 86'400 - (local_s % 86'400 < 0 ? 1 : 0);
  return through_day <= today - kHotDays && through_day - from_day >= 0 && through_day - from_day < kMostRangeDays;
}

// Any recorded runner is cancelled, aborted and dropped before the new one.
void install_runner(HistoryRestoreService& service, std::pair<async::CancellationToken, async::TaskHandle> runner) {
  if (auto old = std::exchange(service.slot().runner, std::move(runner))) {
    old->first.cancel();
    old->second.abort();
  }
}

awaitable<Reply<HistoryRestoreJob>> reload(HistoryRestoreService& service) {
  auto job = co_await load_history_restore_job(service.pool());
  if (!job) co_return fail<HistoryRestoreJob>(history_db_error(std::move(job.error())));
  if (!*job) co_return fail<HistoryRestoreJob>(K::job_not_found);
  if (service.session().is_cancelled()) co_return fail<HistoryRestoreJob>(K::cancelled);
  co_return std::move(**job);
}

awaitable<Reply<HistoryRestoreJob>> stop(Slot slot, Services services, std::string job_id, std::string state,
                                         std::optional<std::string> reason) {
  auto service = co_await acquire_history_restore_service(slot, services);
  if (!service) co_return std::unexpected(json::to_value(service.error()));
  auto job = co_await stop_history_restore(**service, std::move(job_id), std::move(state), std::move(reason));
  if (!job) co_return fail<HistoryRestoreJob>(job.error());
  co_return std::move(*job);
}

}  // namespace

awaitable<Reply<HistoryRestoreJob>> focus_history_restore_start(Slot slot, Services services, std::string from_date,
                                                                std::string through_date) {
  using R = HistoryRestoreJob;
  auto acquired = co_await acquire_history_restore_service(slot, services);
  if (!acquired) co_return std::unexpected(json::to_value(acquired.error()));
  HistoryRestoreService& service = **acquired;
  if (service.session().is_cancelled()) co_return fail<R>(K::cancelled);
  if (!valid_range(service, from_date, through_date)) co_return fail<R>(K::invalid_range);

  auto guard = co_await service.slot().lock.lock();
  if (auto paused = co_await pause_interrupted_restore_job(service); !paused) co_return fail<R>(paused.error());
  auto existing = co_await load_history_restore_job(service.pool());
  if (!existing) co_return fail<R>(history_db_error(std::move(existing.error())));
  if (*existing && ((*existing)->state == "paused" || (*existing)->state == "running")) co_return fail<R>(K::job_exists);

  auto listed = co_await async::timeout(service.clock(), kListingLimit,
                                        list_restorable_history_days(service, from_date, through_date));
  if (!listed) co_return fail<R>(HistoryRestoreError{.kind = K::failure, .code = "network"});
  if (!*listed) co_return fail<R>(listed->error());
  if (service.session().is_cancelled()) co_return fail<R>(K::cancelled);
  const bool has_days = !(*listed)->empty();
  const std::string job_id = ids::new_uuid_v7().to_string();
  auto created = co_await create_history_restore_job(service.pool(), job_id, from_date, through_date,
                                                     std::move(**listed), service.now_text());
  if (!created) co_return fail<R>(created.error());
  if (has_days) {
    install_runner(service, spawn_history_restore_runner(co_await boost::asio::this_coro::executor, *acquired, job_id));
  }
  co_return co_await reload(service);
}

awaitable<Reply<HistoryRestoreJob>> focus_history_restore_resume(Slot slot, Services services, std::string job_id) {
  using R = HistoryRestoreJob;
  auto acquired = co_await acquire_history_restore_service(slot, services);
  if (!acquired) co_return std::unexpected(json::to_value(acquired.error()));
  HistoryRestoreService& service = **acquired;
  if (service.session().is_cancelled()) co_return fail<R>(K::cancelled);

  auto guard = co_await service.slot().lock.lock();
  if (auto paused = co_await pause_interrupted_restore_job(service); !paused) co_return fail<R>(paused.error());
  auto job = co_await load_history_restore_job(service.pool());
  if (!job) co_return fail<R>(history_db_error(std::move(job.error())));
  if (!*job || (*job)->job_id != job_id) co_return fail<R>(K::job_not_found);
  if (service.session().is_cancelled()) co_return fail<R>(K::cancelled);
  if ((*job)->state != "paused") co_return std::move(**job);

  co_await stop_restore_runner(service.slot());
  if (auto r = co_await requeue_running_job_days(service.pool(), job_id); !r) {
    co_return fail<R>(history_db_error(std::move(r.error())));
  }
  if (auto r = co_await set_restore_job_state(service.pool(), job_id, "running", std::nullopt, service.now_text()); !r) {
    co_return fail<R>(history_db_error(std::move(r.error())));
  }
  install_runner(service, spawn_history_restore_runner(co_await boost::asio::this_coro::executor, *acquired, job_id));
  co_return co_await reload(service);
}

awaitable<Reply<HistoryRestoreJob>> focus_history_restore_pause(Slot slot, Services services, std::string job_id) {
  co_return co_await stop(std::move(slot), std::move(services), std::move(job_id), "paused", "user_paused");
}

awaitable<Reply<HistoryRestoreJob>> focus_history_restore_cancel(Slot slot, Services services, std::string job_id) {
  co_return co_await stop(std::move(slot), std::move(services), std::move(job_id), "cancelled", std::nullopt);
}

awaitable<Reply<std::optional<HistoryRestoreJob>>> focus_history_restore_get(Slot slot, Services services) {
  using R = std::optional<HistoryRestoreJob>;
  auto acquired = co_await acquire_history_restore_service(slot, services);
  if (!acquired) co_return std::unexpected(json::to_value(acquired.error()));
  HistoryRestoreService& service = **acquired;
  auto guard = co_await service.slot().lock.lock();
  if (auto paused = co_await pause_interrupted_restore_job(service); !paused) co_return fail<R>(paused.error());
  auto job = co_await load_history_restore_job(service.pool());
  if (!job) co_return fail<R>(history_db_error(std::move(job.error())));
  co_return std::move(*job);
}

}  // namespace sorvane::focus::restore
