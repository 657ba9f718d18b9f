#include "feature/focus/commands/archived_day.hpp"

#include <chrono>

#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/synced_record.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "feature/records/db/synced_rows.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::focus::commands {

using boost::asio::awaitable;

namespace {

constexpr std::int64_t kMostRecords = 50'000;

awaitable<sorvane::db::Result<std::optional<std::pair<std::string, std::int64_t>>>> load_marker(
    const sorvane::db::Pool& pool, const std::string& date) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(conn.error());
  auto row = co_await conn->run([&date](sorvane::db::Connection& c) {
    return c.query_one<std::string, std::int64_t>(
        "SELECT state, returned_record_count FROM focus_archived_restore_days WHERE business_date = ?1", date);
  });
  if (!row) co_return std::unexpected(row.error());
  if (!*row) co_return std::nullopt;
  co_return std::make_pair(std::get<0>(**row), std::get<1>(**row));
}

ArchivedDayRestoreReply from_marker(const std::pair<std::string, std::int64_t>& m) {
  return {m.first == "READY" ? RestoreState::ready : RestoreState::empty, RestoreSource::archive, 0, m.second};
}

}  // namespace

awaitable<Reply<ArchivedDayRestoreReply>> focus_restore_archived_records_day(std::shared_ptr<FocusContextSource> slot,
                                                                            std::string business_date) {
  auto fail = [](const CommandError& e) { return Reply<ArchivedDayRestoreReply>(std::unexpected(json::to_value(e))); };
  const auto invalid = [&] { return fail(cmd_error_archived_restore(invalid_history_day_response())); };
  auto date = parse_date(business_date);
  if (!date || format_date(*date) != business_date)
    co_return fail(cmd_error_archived_restore({ArchivedRestoreError::InvalidBusinessDate{}}));
  auto ctx = co_await slot->context();
  if (!ctx) co_return fail(ctx.error());
  const FocusCommandContext& c = **ctx;
  auto db_fail = [&](sorvane::db::Error e) { return fail(cmd_error_focus_db(FocusDbError(std::move(e)))); };

  auto marker = co_await load_marker(c.pool, business_date);
  if (!marker) co_return db_fail(std::move(marker.error()));
  if (*marker && (*marker)->first == "READY") co_return from_marker(**marker);
  auto guard = co_await c.restore_lock->lock();
  if (!c.restore_day) co_return fail(CommandError{"auth_error", "未登录"});
  marker = co_await load_marker(c.pool, business_date);
  if (!marker) co_return db_fail(std::move(marker.error()));
  if (*marker && (*marker)->first == "READY") co_return from_marker(**marker);

  auto reply = co_await c.restore_day(v1::RestoreRecordsDayRequest{business_date});
  if (!reply) co_return fail(reply.error());
  const auto& r = *reply;
  if (r.business_date != business_date || static_cast<std::int64_t>(r.records.size()) != r.returned_record_count ||
      r.returned_record_count > kMostRecords || r.retry_after_seconds < 0 || (r.source != 1 && r.source != 2) ||
      r.state < 1 || r.state > 5) {
    co_return invalid();
  }
  if (r.state <= 3) {
    if (r.returned_record_count != 0 || r.source != 1) co_return invalid();
    const RestoreState state = r.state == 1 ? RestoreState::archiving
                               : r.state == 2 ? RestoreState::cold
                                              : RestoreState::restoring;
    co_return ArchivedDayRestoreReply{state, RestoreSource::archive, r.retry_after_seconds, 0};
  }
  const bool empty = r.state == 5;
  if (r.retry_after_seconds != 0 || (empty && r.returned_record_count != 0)) co_return invalid();
  // The UTC+8 day: [D 00:00 +08:00, D+1 00:00 +08:00).
  const std::int64_t day_start_s = days_from_date(*date) * 86'400 - 8 * 3'600;
  HistoryDaySeen seen;
  auto records = check_history_day_records(r.records, UtcInstant{day_start_s, 0}, UtcInstant{day_start_s + 86'400, 0},
                                           seen);
  if (!records) co_return invalid();
  const auto now = c.clock ? c.clock->wall_now() : std::chrono::system_clock::now();
  const std::string now_text =
      format_utc_millis(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  auto stored = co_await records::store_archived_day_records(c.pool, business_date, std::move(*records), empty, true,
                                                             now_text);
  if (!stored) co_return db_fail(std::move(stored.error()));
  if (stored->rows_changed && c.records_changed) c.records_changed();
  if (stored->already_restored && stored->marker) {
    // A marker that was already there answers for itself.
    co_return ArchivedDayRestoreReply{*stored->marker == records::ArchivedDayMarker::ready ? RestoreState::ready
                                                                                            : RestoreState::empty,
                                      RestoreSource::archive, 0, stored->returned_record_count};
  }
  co_return ArchivedDayRestoreReply{empty ? RestoreState::empty : RestoreState::ready,
                                    r.source == 2 ? RestoreSource::snapshot : RestoreSource::archive, 0,
                                    r.returned_record_count};
}

}  // namespace sorvane::focus::commands
