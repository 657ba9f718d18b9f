#pragma once

// Per-UTC-day roll-ups of `app_usages`: each app's covered milliseconds per
// day (overlaps once) and each device's first and last use per day and app.
// Triggers queue the touched days; every reader first awaits
// `refresh_day_rollups`, which rebuilds exactly those days.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/usage_sums.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::async {
class Clock;
}

namespace sorvane::records {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kMaxRecordSpanMs = 172'800'000;
inline constexpr std::int64_t kFirstRebuiltDay = 10'957;  // 2000-01-01
inline constexpr std::int64_t kDaysPerPass = 31;

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// Exactly "YYYY-MM-DD" with month 1..12 and day 1..31 (a day past the
// month's end counts on into the next month).
std::optional<std::int64_t> parse_day_text(std::string_view text);
std::string format_day_text(std::int64_t day);
// The fixed 24-character UTC form, else any RFC 3339 text; whole ms.
std::optional<std::int64_t> parse_utc_ms_text(std::string_view text);
std::string format_utc_ms_text(std::int64_t ms);
// Day number of an instant, rounded towards minus infinity.
constexpr std::int64_t day_of(std::int64_t ms) { return ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs); }

// Runs (first, last) of consecutive days over ascending distinct days.
std::vector<std::pair<std::int64_t, std::int64_t>> group_day_runs(const std::vector<std::int64_t>& days);

// Length of the union of half-open intervals; touching ones merge.
std::int64_t union_length(std::vector<focus::Interval> intervals);

struct RollupUsageRow {
  std::string bundle_id;
  std::string device_id;
  std::string started_at;
  std::string ended_at;
  bool rejected = false;
};

// Every row that can reach days first..last (starts up to 48 h before).
sorvane::db::Result<std::vector<RollupUsageRow>> fetch_rollup_usage_rows(sorvane::db::Connection& conn,
                                                                          std::int64_t first_day, std::int64_t last_day,
                                                                          std::optional<std::string_view> bundle_id);

// Rebuilds the queued days (31 a transaction, never before 2000-01-01 nor
// beyond two days after today). Never fails: a failure is logged and the
// previous summaries stay. `clock` null: the system clock.
boost::asio::awaitable<void> refresh_day_rollups(const sorvane::db::Pool& pool,
                                                 std::shared_ptr<async::Clock> clock = nullptr);

struct DayLiveRollup {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> devices;
  std::int64_t union_ms = 0;
  bool operator==(const DayLiveRollup&) const = default;
};

// One app's values for one day straight from `app_usages`, hidden time
// left out. Reads without a transaction; writes nothing.
boost::asio::awaitable<sorvane::db::Result<DayLiveRollup>> compute_day_rollup_live(
    const sorvane::db::Pool& pool, const focus::HiddenIntervals& hidden, std::string bundle_id, std::int64_t day);

}  // namespace sorvane::records
