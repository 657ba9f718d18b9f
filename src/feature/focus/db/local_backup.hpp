#pragma once

// Marks of the local history backup: the service's final verdict on each
// local-only record sent to it. The first verdict for a record is final.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/focus_db_error.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::async {
class Clock;
}

namespace sorvane::focus::db {

// Local-only records without a mark; ?1 is always 3.
inline constexpr std::string_view kPendingBackupRule =
    "local_dirty = ?1 AND NOT EXISTS (SELECT 1 FROM focus_local_backup_marks m WHERE m.client_event_id = "
    "app_usages.client_event_id)";

enum class LocalBackupOutcome : std::uint8_t { stored, invalid, day_full };
std::string_view outcome_text(LocalBackupOutcome outcome);

struct LocalBackupMark {
  std::string client_event_id;
  LocalBackupOutcome outcome = LocalBackupOutcome::stored;
};

struct LocalBackupCounts {
  std::int64_t pending = 0;
  std::optional<std::string> earliest;
  std::optional<std::string> latest;
  std::int64_t backed_up = 0;
  bool operator==(const LocalBackupCounts&) const = default;
};

// All the marks of one call, or none.
boost::asio::awaitable<std::expected<void, FocusDbError>> record_local_backup_marks(
    const sorvane::db::Pool& pool, std::vector<LocalBackupMark> marks, std::shared_ptr<async::Clock> clock = nullptr);

boost::asio::awaitable<std::expected<LocalBackupCounts, FocusDbError>> local_backup_summary(
    const sorvane::db::Pool& pool);

}  // namespace sorvane::focus::db
