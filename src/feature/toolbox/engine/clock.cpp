#include "feature/toolbox/engine/clock.hpp"

#include <limits>

namespace sorvane::toolbox {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kMinYear = -262143;
constexpr std::int32_t kMaxYear = 262142;

std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

ArchiveWindow window_of(const CivilDate& from, const CivilDate& to, const CivilDate& prev) {
  return ArchiveWindow{day_start_ms_utc8(from), day_start_ms_utc8(to), day_start_ms_utc8(prev),
                       day_start_ms_utc8(to)};
}

// A neighbour that cannot be represented is replaced by the anchor's own.
CivilDate or_own(const CivilDate& neighbour, const CivilDate& own) {
  return representable(neighbour) ? neighbour : own;
}
}  // namespace

std::int64_t sat_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

std::int64_t sat_mul(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kMin : kMax;
  return r;
}

// Howard Hinnant's civil calendar algorithms.
std::int64_t days_from_civil(const CivilDate& date) noexcept {
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) noexcept {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return CivilDate{static_cast<std::int32_t>(y), static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(d)};
}

bool representable(const CivilDate& date) noexcept { return date.year >= kMinYear && date.year <= kMaxYear; }

CivilDate local_date_utc8(std::int64_t unix_ms) noexcept {
  std::int64_t shifted = 0;
  if (__builtin_add_overflow(unix_ms, kUtc8OffsetMs, &shifted)) return CivilDate{};
  const std::int64_t days = floor_div(shifted, kDayMs);
  // Far beyond the representable years: the day count alone says so.
  if (days > 100'000'000 || days < -100'000'000) return CivilDate{};
  CivilDate date = civil_from_days(days);
  return representable(date) ? date : CivilDate{};
}

std::int64_t day_start_ms_utc8(const CivilDate& date) noexcept {
  return sat_sub(sat_mul(days_from_civil(date), kDayMs), kUtc8OffsetMs);
}

std::uint8_t weekday_of(const CivilDate& date) noexcept {
  // 1970-01-01 was a Thursday.
  const std::int64_t w = (days_from_civil(date) % 7 + 7 + 4) % 7;
  return static_cast<std::uint8_t>(w);
}

ArchiveWindow day_window_utc8(std::int64_t anchor_ms) noexcept {
  const CivilDate own = local_date_utc8(anchor_ms);
  const std::int64_t days = days_from_civil(own);
  return window_of(own, or_own(civil_from_days(days + 1), own), or_own(civil_from_days(days - 1), own));
}

ArchiveWindow week_window_utc8(std::int64_t anchor_ms) noexcept {
  const CivilDate date = local_date_utc8(anchor_ms);
  const std::int64_t monday = days_from_civil(date) - (weekday_of(date) + 6) % 7;
  const CivilDate own = civil_from_days(monday);
  return window_of(own, or_own(civil_from_days(monday + 7), own), or_own(civil_from_days(monday - 7), own));
}

ArchiveWindow month_window_utc8(std::int64_t anchor_ms) noexcept {
  const CivilDate date = local_date_utc8(anchor_ms);
  const CivilDate own{date.year, date.month, 1};
  const CivilDate next = date.month == 12 ? CivilDate{date.year + 1, 1, 1} : CivilDate{date.year, date.month + 1, 1};
  const CivilDate prev = date.month == 1 ? CivilDate{date.year - 1, 12, 1} : CivilDate{date.year, date.month - 1, 1};
  return window_of(own, or_own(next, own), or_own(prev, own));
}

}  // namespace sorvane::toolbox
