#pragma once
// Toolbox days: calendar days at the fixed offset UTC+08:00, whatever the
// machine's time zone. Every function takes the instant it works on.

#include <cstdint>
#include <optional>

namespace sorvane::toolbox {

inline constexpr std::int64_t kUtc8OffsetMs = 8LL * 3600 * 1000;
inline constexpr std::int64_t kDayMs = 86'400'000;

struct CivilDate {
  std::int32_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

// Days since 1970-01-01 and back.
std::int64_t days_from_civil(const CivilDate& date) noexcept;
CivilDate civil_from_days(std::int64_t days) noexcept;

// Whether the date lies in the range the toolbox can represent (years
// -262143 to 262142).
bool representable(const CivilDate& date) noexcept;

// The date of the instant at UTC+08:00; 1970-01-01 outside the range.
CivilDate local_date_utc8(std::int64_t unix_ms) noexcept;
// 00:00:00.000 of the date at UTC+08:00.
std::int64_t day_start_ms_utc8(const CivilDate& date) noexcept;
// 0 Sunday .. 6 Saturday.
std::uint8_t weekday_of(const CivilDate& date) noexcept;
inline std::uint8_t weekday_utc8(std::int64_t unix_ms) noexcept { return weekday_of(local_date_utc8(unix_ms)); }

struct ArchiveWindow {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  std::int64_t prev_anchor_ms = 0;
  std::int64_t next_anchor_ms = 0;
  bool operator==(const ArchiveWindow&) const = default;
};

ArchiveWindow day_window_utc8(std::int64_t anchor_ms) noexcept;
// Weeks begin on Monday.
ArchiveWindow week_window_utc8(std::int64_t anchor_ms) noexcept;
ArchiveWindow month_window_utc8(std::int64_t anchor_ms) noexcept;

// Saturating arithmetic on signed 64-bit milliseconds.
std::int64_t sat_add(std::int64_t a, std::int64_t b) noexcept;
std::int64_t sat_sub(std::int64_t a, std::int64_t b) noexcept;
std::int64_t sat_mul(std::int64_t a, std::int64_t b) noexcept;

}  // namespace sorvane::toolbox
