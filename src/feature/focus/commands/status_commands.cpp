#include "feature/focus/commands/status_commands.hpp"

#include <charconv>

#include "feature/focus/db/local_backup.hpp"
#include "feature/focus/db/meta.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "feature/focus/tracker_commands/guards.hpp"

namespace sorvane::focus::commands {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

std::optional<std::string> last_success_text(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return std::nullopt;
  std::string_view text = *stored;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms < 1) return std::nullopt;
  auto formatted = millis_to_utc_text(ms);
  if (!formatted) return std::nullopt;
  return *formatted;
}

awaitable<Reply<FocusSyncStatus>> focus_get_sync_status(std::shared_ptr<FocusContextSource> slot) {
  // Held across the reads: a sign-out waits for the answer.
  auto ctx = co_await slot->held_context();
  if (!ctx) co_return std::unexpected(json::to_value(ctx.error()));
  const FocusCommandContext& c = **ctx;
  auto conn = co_await c.pool.acquire();
  if (!conn) co_return std::unexpected(json::to_value(cmd_error_focus_db(FocusDbError(std::move(conn.error())))));
  auto row = co_await conn->run([](sdb::Connection& k) {
    return k.query_one<std::int64_t, std::int64_t, std::int64_t, std::optional<std::string>,
                       std::optional<std::string>, std::optional<std::string>>(
        "SELECT (SELECT COUNT(*) FROM app_usages WHERE local_dirty = 1) AS pending, (SELECT COUNT(*) FROM app_usages "
        "WHERE local_dirty = 2) AS rejected, (SELECT COUNT(*) FROM app_usages WHERE local_dirty = 3) AS local_only, "
        "(SELECT MAX(last_sync_attempt_at) FROM app_usages) AS last_attempt_at, (SELECT value FROM meta WHERE key = "
        "'focus_sync_cursor') AS cursor, (SELECT value FROM meta WHERE key = ?1) AS success_ms",
        std::string_view("focus_sync_last_success_at_ms"));
  });
  if (!row) co_return std::unexpected(json::to_value(cmd_error_focus_db(FocusDbError(std::move(row.error())))));
  FocusSyncStatus out;
  if (*row) {
    auto& [pending, rejected, local_only, last_attempt, cursor, success] = **row;
    out = FocusSyncStatus{pending,
                          rejected,
                          local_only,
                          cursor.value_or(""),
                          std::move(last_attempt),
                          last_success_text(success),
                          {}};
  }
  out.runtime = c.sync_status->read(false);
  co_return out;
}

awaitable<Reply<LocalBackupSummary>> focus_local_backup_summary(std::shared_ptr<FocusContextSource> slot) {
  auto ctx = co_await slot->context();
  if (!ctx) co_return std::unexpected(json::to_value(ctx.error()));
  auto counts = co_await db::local_backup_summary((*ctx)->pool);
  // The backup commands' own form: the database's text stays out of it.
  if (!counts) co_return std::unexpected(json::to_value(cmd_error_local_backup(LocalBackupFailure::other)));
  co_return local_backup_summary(counts->pending, counts->earliest, counts->latest, counts->backed_up);
}

awaitable<Reply<void>> focus_force_sync(std::shared_ptr<FocusContextSource> slot) {
  auto ctx = co_await slot->context();
  if (!ctx) co_return std::unexpected(json::to_value(ctx.error()));
  (*ctx)->sync_status->wakeup().notify_one();
  co_return Reply<void>{};
}

awaitable<Reply<void>> focus_set_visual_day_start(std::shared_ptr<FocusContextSource> slot,
                                                           std::uint8_t hour) {
  const std::uint8_t clamped = hour > 23 ? 23 : hour;
  auto ctx = co_await slot->held_context();
  if (!ctx) co_return std::unexpected(json::to_value(ctx.error()));
  auto previous = co_await db::read_focus_meta((*ctx)->pool, std::string(db::kVisualDayStartHourKey));
  if (!previous) co_return std::unexpected(json::to_value(cmd_error_focus_db(previous.error())));
  auto written =
      co_await db::upsert_focus_meta((*ctx)->pool, std::string(db::kVisualDayStartHourKey), std::to_string(clamped));
  if (!written) co_return std::unexpected(json::to_value(cmd_error_focus_db(written.error())));
  // Re-seeding the floating window's day belongs to the session's floating
  // day channel, which sign-in assembly publishes.
  co_return Reply<void>{};
}

}  // namespace sorvane::focus::commands
