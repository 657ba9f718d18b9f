#pragma once
// Time conversions of the focus data: Unix milliseconds of file times, UTC
// texts, business days (a local day of a fixed UTC offset that begins at a
// day-start hour), the fixed UTC+8 service day and time buckets.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/command_error.hpp"
#include "feature/focus/model/focus_db_error.hpp"

namespace sorvane::focus {

// Fails with the I/O kind for a time before 1970.
std::expected<std::int64_t, FocusDbError> file_time_to_unix_millis(FileTime ft);
// The next boundary of the UTC+8 day (16:00 UTC) strictly after the day
// holding `ft`; a time before 1970 counts as the epoch.
FileTime next_business_day_start(FileTime ft);

// "%Y-%m-%dT%H:%M:%S.mmmZ"; instants outside the calendar give the nearest
// representable end (the store never holds them).
std::string format_utc_millis(std::int64_t ms);
// RFC 3339 → UTC; failure: the time kind "parse `<text>`: <reason>".
std::expected<UtcInstant, FocusDbError> parse_utc_timestamp(std::string_view text);
// RFC 3339 → Unix ms; failure: "db_error" with the time kind
// "invalid persisted timestamp <text>: <reason>".
std::expected<std::int64_t, CommandError> parse_utc_millis(std::string_view text);
// Failure: "invalid_argument" "timestamp 超出可表示范围".
std::expected<std::string, CommandError> millis_to_utc_text(std::int64_t ms);
std::string now_utc_text(std::int64_t now_ms);

// The calendar date of `ft` + offset − min(hour, 23) hours.
Date business_date_at(FileTime ft, std::int32_t offset_minutes, std::uint8_t day_start_hour);
// The UTC text of `date` at hour:00 local time (24 or more counts as 0).
std::string business_day_start_utc(std::uint8_t day_start_hour, std::int32_t offset_minutes, Date date);
// The UTC text of the local midnight of a "%Y-%m-%d" text; none when it
// does not parse.
std::optional<std::string> local_date_start_utc_text(std::string_view date, std::int32_t offset_minutes);

struct BusinessDayWindow {
  std::string start;
  Date date;
  std::string end;
  bool operator==(const BusinessDayWindow&) const = default;
};
BusinessDayWindow business_day_window(FileTime ft, std::int32_t offset_minutes, std::uint8_t day_start_hour);

// "+5" and "05" give 5; anything else that is not 0..23 gives 0.
std::uint8_t parse_day_start_hour(std::optional<std::string_view> text);
// The following day, or the text unchanged when it does not parse.
std::string next_date_text(std::string_view date);
bool is_canonical_business_date(std::string_view text);
// The date at UTC+08:00 of an RFC 3339 text.
std::optional<std::string> backup_day_text(std::optional<std::string_view> text);

struct UsageBucketRange {
  std::string label;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const UsageBucketRange&) const = default;
};
// Cuts [start, end) at local hour ("hour") or day (any other kind)
// boundaries of the fixed offset.
std::expected<std::vector<UsageBucketRange>, CommandError> usage_buckets(std::int64_t start_ms, std::int64_t end_ms,
                                                                         std::string_view kind,
                                                                         std::int32_t offset_minutes);

}  // namespace sorvane::focus
