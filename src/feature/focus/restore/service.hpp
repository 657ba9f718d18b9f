#pragma once

// The account's history restore: the listing of restorable days, the runner
// that works through a job's days, and the runner slot the commands
// serialise on. The runner writes only through the job store's guarded
// statements and never takes the slot's lock.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/restore/job_store.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/semaphore.hpp"
#include "kernel/async/task.hpp"
#include "kernel/transport/transport_error.hpp"
#include "sorvane/v1/focus_service.pb.hpp"

namespace sorvane::focus::restore {

// One page of the service's restorable days, or the failure's code.
using ListDaysPage = std::function<boost::asio::awaitable<std::expected<v1::ListRestorableRecordDaysResponse, std::string>>(
    v1::ListRestorableRecordDaysRequest)>;

struct RunnerSlot {
  async::Mutex lock;
  // Touched only under `lock`.
  std::optional<std::pair<async::CancellationToken, async::TaskHandle>> runner;
};

class HistoryRestoreService {
 public:
  HistoryRestoreService(std::shared_ptr<const commands::FocusCommandContext> ctx, ListDaysPage list_page,
                        std::shared_ptr<async::Clock> clock, async::CancellationToken session,
                        std::shared_ptr<async::Semaphore> permit = std::make_shared<async::Semaphore>(1))
      : ctx_(std::move(ctx)),
        list_page_(std::move(list_page)),
        clock_(std::move(clock)),
        session_(std::move(session)),
        permit_(std::move(permit)) {}

  const commands::FocusCommandContext& context() const { return *ctx_; }
  const std::shared_ptr<const commands::FocusCommandContext>& context_ptr() const { return ctx_; }
  const sorvane::db::Pool& pool() const { return ctx_->pool; }
  const ListDaysPage& list_page() const { return list_page_; }
  async::Clock& clock() const { return *clock_; }
  // Cancelled when the account's session ends.
  const async::CancellationToken& session() const { return session_; }
  RunnerSlot& slot() { return slot_; }
  // The history-transfer permit a runner holds while it works; the local
  // backup takes the same one.
  async::Semaphore& permit() const { return *permit_; }
  // The current time as a store time text.
  std::string now_text() const;
  std::int64_t now_ms() const;

 private:
  std::shared_ptr<const commands::FocusCommandContext> ctx_;
  ListDaysPage list_page_;
  std::shared_ptr<async::Clock> clock_;
  async::CancellationToken session_;
  std::shared_ptr<async::Semaphore> permit_;
  RunnerSlot slot_;
};

// One service per signed-in context: a context that differs from the last
// one (a new session) ends the previous service, and its runner with it.
class HistoryRestoreServices {
 public:
  using MakeListPage = std::function<ListDaysPage(const commands::FocusCommandContext&)>;
  HistoryRestoreServices(MakeListPage make_list_page, std::shared_ptr<async::Clock> clock)
      : make_list_page_(std::move(make_list_page)), clock_(std::move(clock)) {}
  ~HistoryRestoreServices();

  std::shared_ptr<HistoryRestoreService> for_context(std::shared_ptr<const commands::FocusCommandContext> ctx);
  // The account is no longer signed in.
  void end_session();
  // A sign-in's transfer permit and restore token: the services made from
  // now on hold that permit and end with that token; the current one ends.
  void attach_session(std::shared_ptr<async::Semaphore> permit, async::CancellationToken session);

 private:
  MakeListPage make_list_page_;
  std::shared_ptr<async::Clock> clock_;
  std::mutex mutex_;
  std::shared_ptr<HistoryRestoreService> current_;
  std::shared_ptr<async::Semaphore> permit_ = std::make_shared<async::Semaphore>(1);
  std::optional<async::CancellationToken> session_;
};

// A transport failure as the short code a transfer job keeps.
std::string transfer_error_code(const transport::TransportError& e);

// "YYYY-MM-DD" that formats back to the same text.
bool is_strict_date(std::string_view text);

// The restorable business days of [from, through], ascending, from at most
// four pages of the service.
boost::asio::awaitable<std::expected<std::vector<std::string>, HistoryRestoreError>> list_restorable_history_days(
    const HistoryRestoreService& service, std::string from_date, std::string through_date);

// Works through the job's due days once, then finishes the job.
boost::asio::awaitable<void> run_history_restore(std::shared_ptr<HistoryRestoreService> service, std::string job_id,
                                                 async::CancellationToken token);

// A runner task of its own, cancelled with the session.
std::pair<async::CancellationToken, async::TaskHandle> spawn_history_restore_runner(
    const boost::asio::any_io_executor& ex, std::shared_ptr<HistoryRestoreService> service, std::string job_id);

// Slot lock held by the caller: takes the recorded runner out, cancels it
// and waits for its task to end.
boost::asio::awaitable<void> stop_restore_runner(RunnerSlot& slot);

// Slot lock held by the caller: a running job whose runner task has ended
// is paused "interrupted" and its running days go back to pending.
boost::asio::awaitable<std::expected<void, HistoryRestoreError>> pause_interrupted_restore_job(
    HistoryRestoreService& service);

// Pause ("paused", "user_paused") or cancel ("cancelled", none) a job.
boost::asio::awaitable<std::expected<HistoryRestoreJob, HistoryRestoreError>> stop_history_restore(
    HistoryRestoreService& service, std::string job_id, std::string state, std::optional<std::string> reason);

HistoryRestoreError history_db_error(FocusDbError e);

}  // namespace sorvane::focus::restore
