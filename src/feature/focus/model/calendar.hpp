#pragma once
// Calendar arithmetic and the fixed text forms of instants and dates that the
// focus data uses: UTC texts "%Y-%m-%dT%H:%M:%S%.3fZ", dates "%Y-%m-%d", RFC
// 3339 readings, Windows file times and business days.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::focus {

// A proleptic Gregorian date. Years run from -262144 to 262143; outside that
// range an instant is not representable.
struct Date {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  auto operator<=>(const Date&) const = default;
};

inline constexpr std::int32_t kMinYear = -262144;
inline constexpr std::int32_t kMaxYear = 262143;

// Days since 1970-01-01.
std::int64_t days_from_date(Date d);
Date date_from_days(std::int64_t days);
bool is_valid_date(std::int32_t year, unsigned month, unsigned day);
// Whether the day count lies in the representable years.
bool days_representable(std::int64_t days);

// "%Y-%m-%d": four digits for years 0 to 9999, else a sign and the digits.
std::string format_date(Date d);
// Parses "%Y-%m-%d" leniently, as a format parser does: an optional sign
// and digits for the year, one or two digits for month and day.
std::optional<Date> parse_date(std::string_view text);

// An instant as whole seconds since the Unix epoch and nanoseconds past them.
struct UtcInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const UtcInstant&) const = default;
  // Seconds × 1000 + nanoseconds / 1,000,000, truncated.
  std::int64_t millis() const { return seconds * 1000 + nanos / 1'000'000; }
};

UtcInstant instant_from_millis(std::int64_t ms);
bool instant_representable(UtcInstant t);

// "%Y-%m-%dT%H:%M:%S%.3fZ", or none when the instant is outside the years.
std::optional<std::string> format_utc(UtcInstant t);
// The same with a custom date-time pattern of "%Y-%m-%d" and an optional " %H".
std::optional<std::string> format_local_label(std::int64_t local_ms, bool with_hour);

// RFC 3339 with any offset: the instant in UTC, or the parser's reason
// ("input contains invalid characters", "premature end of input",
// "trailing input", "input is out of range").
std::expected<UtcInstant, std::string> parse_rfc3339(std::string_view text);

// Windows file time: 100-nanosecond units since 1601-01-01 00:00 UTC.
using FileTime = std::uint64_t;
inline constexpr FileTime kUnixEpochFileTime = 116444736000000000ULL;
// The file time of an instant, clamped to the file-time range.
FileTime file_time_from_instant(UtcInstant t);
UtcInstant instant_from_file_time(FileTime ft);

}  // namespace sorvane::focus
