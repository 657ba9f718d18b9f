#include "feature/focus/db/local_backup.hpp"

#include <chrono>

#include "feature/focus/model/time_texts.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::focus::db {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

std::string_view outcome_text(LocalBackupOutcome outcome) {
  switch (outcome) {
    case LocalBackupOutcome::stored:
      return "stored";
    case LocalBackupOutcome::invalid:
      return "invalid";
    case LocalBackupOutcome::day_full:
      return "day_full";
  }
  return "stored";
}

awaitable<std::expected<void, FocusDbError>> record_local_backup_marks(const sdb::Pool& pool,
                                                                      std::vector<LocalBackupMark> marks,
                                                                      std::shared_ptr<async::Clock> clock) {
  if (marks.empty()) co_return std::expected<void, FocusDbError>{};
  const auto t = clock ? clock->wall_now() : std::chrono::system_clock::now();
  const std::string now =
      format_utc_millis(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
  auto done = co_await pool.write([&](sdb::Connection& c) -> sdb::Result<void> {
    for (const auto& m : marks) {
      SORVANE_TRY(c.exec(
          "INSERT INTO focus_local_backup_marks(client_event_id, outcome, marked_at) VALUES(?1, ?2, ?3) ON "
          "CONFLICT(client_event_id) DO NOTHING",
          m.client_event_id, outcome_text(m.outcome), now));
    }
    return {};
  });
  if (!done) co_return std::unexpected(FocusDbError(std::move(done.error())));
  co_return std::expected<void, FocusDbError>{};
}

awaitable<std::expected<LocalBackupCounts, FocusDbError>> local_backup_summary(const sdb::Pool& pool) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(FocusDbError(std::move(conn.error())));
  auto row = co_await conn->run([](sdb::Connection& c) {
    return c.query_one<std::int64_t, std::optional<std::string>, std::optional<std::string>, std::int64_t>(
        "SELECT COUNT(*) AS pending, MIN(started_at) AS earliest, MAX(started_at) AS latest, (SELECT COUNT(*) FROM "
        "app_usages u JOIN focus_local_backup_marks m ON m.client_event_id = u.client_event_id WHERE u.local_dirty = "
        "?1 AND m.outcome = 'stored') AS backed_up FROM app_usages WHERE " +
            std::string(kPendingBackupRule),
        3);
  });
  if (!row) co_return std::unexpected(FocusDbError(std::move(row.error())));
  LocalBackupCounts out;
  if (*row) {
    auto& [pending, earliest, latest, backed_up] = **row;
    out = {pending, std::move(earliest), std::move(latest), backed_up};
  }
  co_return out;
}

}  // namespace sorvane::focus::db
