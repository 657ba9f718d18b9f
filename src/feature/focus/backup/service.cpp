#include "feature/focus/backup/service.hpp"

#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "feature/encryption/stored_constants.hpp"
#include "feature/focus/db/local_backup.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "feature/focus/model/usage_upload.hpp"
#include "feature/focus/waits/waits.hpp"
#include "kernel/async/select.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::focus::backup {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

namespace {

constexpr std::string_view kTarget = "focus.local_backup";
// Local-only records: the pending rule's ?1.
constexpr std::int64_t kLocalOnly = 3;
// Service days count at UTC+8.
constexpr std::int32_t kServiceOffsetMinutes = 8 * 60;

std::string first_pending_sql() {
  return "SELECT started_at, client_event_id FROM app_usages WHERE " + std::string(db::kPendingBackupRule) +
         " AND started_at >= ?2 ORDER BY started_at LIMIT 1";
}

std::string batch_sql() {
  return "SELECT client_event_id AS stored_event_id, id, client_event_id, device_id, bundle_id, started_at, ended_at, "
         "COALESCE(duration_ms, duration_seconds * 1000) AS duration_ms, window_title_ciphertext, window_title_nonce, "
         "document_name_ciphertext, document_name_nonce, dek_version, room_id FROM app_usages WHERE " +
         std::string(db::kPendingBackupRule) +
         " AND started_at >= ?2 AND started_at < ?4 AND (started_at > ?2 OR client_event_id > ?3) "
         "ORDER BY started_at, client_event_id LIMIT ?5";
}

// One service day's records, from a keyset cursor on.
struct DayWindow {
  std::string date;
  std::string end;  // exclusive, a started_at text
  std::string after_started;
  std::string after_id;
};

struct Candidate {
  std::string stored_event_id;
  std::string started_at;  // as stored, for the cursor
  v1::AppUsageRecord record;
};

enum class Stop : std::uint8_t { cancelled, db_error };

// The day of the first pending record at or after `from`; none when no
// record is left.
awaitable<std::expected<std::optional<DayWindow>, Stop>> next_day(const sdb::Pool& pool, const std::string& from) {
  auto row = co_await pool.run([&](sdb::Connection& c) {
    return c.query_one<std::string, std::string>(first_pending_sql(), kLocalOnly, from);
  });
  if (!row) {
    SLOG_WARN(kTarget, "local backup read failed", {"error", row.error().to_string()});
    co_return std::unexpected(Stop::db_error);
  }
  if (!*row) co_return std::nullopt;
  const std::string& started = std::get<0>(**row);
  auto date = backup_day_text(started);
  auto start = date ? local_date_start_utc_text(*date, kServiceOffsetMinutes) : std::nullopt;
  auto end = date ? local_date_start_utc_text(next_date_text(*date), kServiceOffsetMinutes) : std::nullopt;
  // A start time that names no day would be found again and again.
  if (!start || !end || *end <= started) {
    SLOG_WARN(kTarget, "local backup found a record without a day", {"started_at", started});
    co_return std::unexpected(Stop::db_error);
  }
  co_return DayWindow{*date, *end, std::max(*start, from), ""};
}

awaitable<std::expected<std::vector<Candidate>, Stop>> read_batch(const sdb::Pool& pool, const DayWindow& day) {
  auto rows = co_await pool.run([&](sdb::Connection& c) {
    return c.query_all<std::string, std::string, std::string, std::string, std::string, std::string, std::string,
                       std::int64_t, sdb::Blob, sdb::Blob, sdb::Blob, sdb::Blob, std::int64_t,
                       std::optional<std::string>>(batch_sql(), kLocalOnly, day.after_started, day.after_id, day.end,
                                                   kBatchRecords);
  });
  if (!rows) {
    SLOG_WARN(kTarget, "local backup read failed", {"error", rows.error().to_string()});
    co_return std::unexpected(Stop::db_error);
  }
  std::vector<Candidate> out;
  for (auto& r : *rows) {
    std::string started = std::get<5>(r);
    auto columns = std::apply([](auto&, auto&... rest) { return UploadRowColumns(std::move(rest)...); }, r);
    auto row = decode_focus_upload_row(columns);
    auto record = row ? app_usage_from_row(*row, {encryption::kAppUsageWindowTitleLabel,
                                                 encryption::kAppUsageDocumentNameLabel})
                      : std::expected<v1::AppUsageRecord, FocusDbError>(std::unexpected(row.error()));
    if (!record) {
      SLOG_WARN(kTarget, "local backup record unreadable", {"error", record.error().display()});
      co_return std::unexpected(Stop::db_error);
    }
    out.push_back({std::move(std::get<0>(r)), std::move(started), std::move(*record)});
  }
  co_return out;
}

// The service's verdicts on this batch's records; ids outside it are left.
std::vector<db::LocalBackupMark> verdicts(const std::vector<Candidate>& batch,
                                          const v1::BackupLocalRecordsResponse& reply) {
  std::set<std::string_view> ids;
  for (const auto& c : batch) ids.insert(c.stored_event_id);
  std::vector<db::LocalBackupMark> marks;
  for (const auto& id : reply.stored_event_ids) {
    if (ids.contains(id)) marks.push_back({id, db::LocalBackupOutcome::stored});
  }
  for (const auto& r : reply.rejected) {
    if (!ids.contains(r.client_event_id)) continue;
    if (r.reason == kRejectedInvalid) marks.push_back({r.client_event_id, db::LocalBackupOutcome::invalid});
    if (r.reason == kRejectedDayFull) marks.push_back({r.client_event_id, db::LocalBackupOutcome::day_full});
  }
  return marks;
}

}  // namespace

awaitable<std::expected<LocalBackupStatus, LocalBackupError>> LocalBackupService::start() {
  using E = LocalBackupError;
  if (in_.token.is_cancelled()) co_return std::unexpected(E{E::Kind::cancelled});
  auto guard = co_await start_lock_.lock();
  {
    std::lock_guard lock(mutex_);
    const auto state = static_cast<BackupState>(status_.state);
    if (state == BackupState::running || state == BackupState::paused) co_return status_;
  }
  auto counts = co_await db::local_backup_summary(in_.pool);
  if (!counts) co_return std::unexpected(E{E::Kind::database});
  if (in_.token.is_cancelled()) co_return std::unexpected(E{E::Kind::cancelled});
  std::lock_guard lock(mutex_);
  const std::uint64_t id = current_ ? current_->id + 1 : 1;
  if (current_) current_->token.cancel();
  current_ = Job{id, in_.token.child(), async::CancellationToken()};
  status_ = LocalBackupStatus{static_cast<std::uint8_t>(BackupState::running), std::nullopt, 0, counts->pending, 0};
  if (counts->pending == 0) {
    status_.state = static_cast<std::uint8_t>(BackupState::completed);
    current_->left.cancel();
    taken_ = true;
  } else {
    taken_ = false;
    wake_.notify_one();
  }
  watch_.sender.send(status_);
  co_return status_;
}

LocalBackupStatus LocalBackupService::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

awaitable<std::expected<LocalBackupStatus, LocalBackupError>> LocalBackupService::cancel() {
  std::optional<Job> job;
  {
    std::lock_guard lock(mutex_);
    const auto state = static_cast<BackupState>(status_.state);
    if (state != BackupState::running && state != BackupState::paused) co_return status_;
    status_.state = static_cast<std::uint8_t>(BackupState::stopped);
    status_.reason.reset();
    watch_.sender.send(status_);
    if (current_) {
      current_->token.cancel();
      // A job no worker took yet has nobody to leave it, and is not run.
      if (!taken_) current_->left.cancel();
      taken_ = true;
      job = current_;
    }
  }
  if (job) co_await async::select(job->left.cancelled(), in_.token.cancelled());
  co_return status();
}

std::optional<LocalBackupService::Job> LocalBackupService::take_job() {
  std::lock_guard lock(mutex_);
  if (!current_ || taken_) return std::nullopt;
  taken_ = true;
  return current_;
}

void LocalBackupService::update(const Job& job, const std::function<void(LocalBackupStatus&)>& change) {
  std::lock_guard lock(mutex_);
  if (!current_ || current_->id != job.id || job.token.is_cancelled()) return;
  change(status_);
  watch_.sender.send(status_);
}

awaitable<void> run_local_backup(LocalBackupService& service, const LocalBackupService::Job& job) {
  const auto& in = service.inputs();
  auto& clock = *in.clock;
  const auto set_state = [&](BackupState state, std::optional<std::string> reason) {
    service.update(job, [&](LocalBackupStatus& s) {
      s.state = static_cast<std::uint8_t>(state);
      s.reason = std::move(reason);
    });
  };
  std::string from;
  std::optional<DayWindow> day;
  bool first_request = true;
  for (;;) {
    // The permit is held while the job sends, and given back while it waits
    // to resume after a failure.
    auto permit = co_await cancellable_permit(job.token, *in.permit);
    if (permit.index() == 0) co_return;
    std::optional<std::string> failure;
    while (!failure) {
      if (!day) {
        auto next = co_await next_day(in.pool, from);
        if (!next) {
          set_state(BackupState::stopped, "db_error");
          co_return;
        }
        if (!*next) {
          set_state(BackupState::completed, std::nullopt);
          co_return;
        }
        day = std::move(**next);
      }
      auto batch = co_await read_batch(in.pool, *day);
      if (!batch) {
        set_state(BackupState::stopped, "db_error");
        co_return;
      }
      if (batch->empty()) {
        from = day->end;
        day.reset();
        continue;
      }
      if (!first_request) {
        auto waited = co_await cancellable(job.token, clock.sleep(in.timings.between_requests));
        if (waited.index() == 0) co_return;
      }
      first_request = false;
      v1::BackupLocalRecordsRequest request{in.device_id, day->date, {}};
      for (const auto& c : *batch) request.records.push_back(c.record);
      auto reply = co_await cancellable(job.token, async::timeout(clock, in.timings.call_limit, in.call(request)));
      if (reply.index() == 0) co_return;
      auto& answered = std::get<1>(reply);
      if (!answered) {
        failure = "network";
        break;
      }
      if (!*answered) {
        failure = answered->error();
        break;
      }
      auto marks = verdicts(*batch, **answered);
      std::int64_t stored = 0;
      for (const auto& m : marks) stored += m.outcome == db::LocalBackupOutcome::stored ? 1 : 0;
      if (auto written = co_await db::record_local_backup_marks(in.pool, std::move(marks), in.clock); !written) {
        SLOG_WARN(kTarget, "local backup marks not written", {"error", written.error().display()});
        set_state(BackupState::stopped, "db_error");
        co_return;
      }
      const auto sent = static_cast<std::int64_t>(batch->size());
      service.update(job, [&](LocalBackupStatus& s) {
        s.done += sent;
        s.stored += stored;
      });
      if (sent < kBatchRecords) {
        from = day->end;
        day.reset();
      } else {
        day->after_started = batch->back().started_at;
        day->after_id = batch->back().stored_event_id;
      }
    }
    std::get<1>(permit).release();
    SLOG_WARN(kTarget, "local backup paused", {"code", *failure});
    set_state(BackupState::paused, *failure);
    auto waited = co_await cancellable(job.token, clock.sleep(in.timings.resume_after));
    if (waited.index() == 0) co_return;
    set_state(BackupState::running, std::nullopt);
  }
}

awaitable<void> run_local_backup_worker(std::shared_ptr<LocalBackupService> service) {
  const auto token = service->token();
  while (!token.is_cancelled()) {
    auto job = service->take_job();
    if (!job) {
      auto woken = co_await cancellable(token, service->wake().notified());
      if (woken.index() == 0) break;
      continue;
    }
    co_await run_local_backup(*service, *job);
    job->left.cancel();
  }
}

}  // namespace sorvane::focus::backup
