#pragma once

// The local history backup: records that stay on this device are sent to
// the service's backup one business day (UTC+8) a call, and the service's
// final verdict on each is kept as a mark. One job at a time; a worker task
// of the session runs it while holding the history-transfer permit, which
// the history restore takes too.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/restore_forms.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/semaphore.hpp"
#include "kernel/async/watch.hpp"
#include "kernel/db/pool.hpp"
#include "sorvane/v1/focus_service.pb.hpp"

namespace sorvane::focus::backup {

enum class BackupState : std::uint8_t { idle = 0, running = 1, paused = 2, completed = 3, stopped = 4 };

// The service's reason codes that refuse a record for good.
inline constexpr std::int32_t kRejectedInvalid = 1;
inline constexpr std::int32_t kRejectedDayFull = 2;

// Most records in one call: the service lists at most this many ids back.
inline constexpr std::int64_t kBatchRecords = 2000;

struct LocalBackupTimings {
  async::Clock::Duration between_requests = std::chrono::milliseconds(500);
  async::Clock::Duration call_limit = std::chrono::seconds(15);
  // A job paused by a transport failure resumes by itself after this.
  async::Clock::Duration resume_after = std::chrono::seconds(300);
};

struct LocalBackupError {
  enum class Kind : std::uint8_t { cancelled, database };
  Kind kind = Kind::database;
};

// The service's backup call with the session's access; a failure as its
// short code ("network", "auth_error", "remote_error", ...).
using BackupCall = std::function<boost::asio::awaitable<
    std::expected<v1::BackupLocalRecordsResponse, std::string>>(v1::BackupLocalRecordsRequest)>;

struct LocalBackupInputs {
  sorvane::db::Pool pool;
  std::string device_id;  // canonical UUID text
  BackupCall call;
  std::shared_ptr<async::Semaphore> permit;
  async::CancellationToken token;  // the session's; ends the worker
  std::shared_ptr<async::Clock> clock;
  LocalBackupTimings timings;
};

class LocalBackupService {
 public:
  explicit LocalBackupService(LocalBackupInputs in) : in_(std::move(in)) {}

  // Starts a job over every pending record unless one runs or is paused;
  // answers the job's status.
  boost::asio::awaitable<std::expected<LocalBackupStatus, LocalBackupError>> start();
  LocalBackupStatus status() const;
  // Every change of the status, in order.
  async::WatchReceiver<LocalBackupStatus> subscribe() const { return watch_.sender.subscribe(); }
  // Stops a running or paused job and waits until its worker has left it:
  // nothing of that job is written afterwards.
  boost::asio::awaitable<std::expected<LocalBackupStatus, LocalBackupError>> cancel();

  const async::CancellationToken& token() const { return in_.token; }
  const LocalBackupInputs& inputs() const { return in_; }

  // For the worker: the job that waits to be run, if any.
  struct Job {
    std::uint64_t id = 0;
    async::CancellationToken token;
    async::CancellationToken left;  // cancelled once the worker has left the job
  };
  std::optional<Job> take_job();
  async::Notify& wake() { return wake_; }
  // Applies `change` to the status while `job` is still the current one and
  // has not been stopped.
  void update(const Job& job, const std::function<void(LocalBackupStatus&)>& change);

 private:
  LocalBackupInputs in_;
  async::Mutex start_lock_;
  async::Notify wake_;
  mutable std::mutex mutex_;
  LocalBackupStatus status_;
  async::Watch<LocalBackupStatus> watch_ = async::Watch<LocalBackupStatus>::create({});
  std::optional<Job> current_;
  bool taken_ = false;
};

// Runs one job to its end: completed, stopped, or cancelled.
boost::asio::awaitable<void> run_local_backup(LocalBackupService& service, const LocalBackupService::Job& job);

// The session's worker: runs each started job; ends with the service's token.
boost::asio::awaitable<void> run_local_backup_worker(std::shared_ptr<LocalBackupService> service);

}  // namespace sorvane::focus::backup
