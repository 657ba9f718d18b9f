#include "kernel/text/rfc3339.hpp"

#include <charconv>

namespace sorvane::text {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date.
constexpr CivilDate civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d};
}

constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

constexpr std::int64_t kMinDay = days_from_civil(kMinTimestampYear, 1, 1);
constexpr std::int64_t kMaxDay = days_from_civil(kMaxTimestampYear, 12, 31);

void append_padded(std::string& out, std::uint64_t value, int width) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  for (int n = static_cast<int>(end - digits); n < width; ++n) out.push_back('0');
  out.append(digits, end);
}

void append_year(std::string& out, std::int64_t year) {
  if (year >= 0 && year <= 9999) {
    append_padded(out, static_cast<std::uint64_t>(year), 4);
    return;
  }
  out.push_back(year < 0 ? '-' : '+');
  append_padded(out, static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
}

}  // namespace

std::optional<std::string> timestamp_to_rfc3339(std::int64_t seconds, std::int32_t nanos) {
  const auto n = static_cast<std::uint32_t>(nanos);
  if (n >= 2 * kNanosPerSecond) return std::nullopt;

  // Floored division: negative seconds fall on earlier days.
  std::int64_t day = seconds / kSecondsPerDay;
  std::int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --day;
  }
  const bool leap = n >= kNanosPerSecond;
  if (leap && second_of_day % 60 != 59) return std::nullopt;
  if (day < kMinDay || day > kMaxDay) return std::nullopt;

  const CivilDate date = civil_from_days(day);
  const auto hour = static_cast<std::uint64_t>(second_of_day / 3600);
  const auto minute = static_cast<std::uint64_t>(second_of_day / 60 % 60);
  const auto second = static_cast<std::uint64_t>(second_of_day % 60) + (leap ? 1 : 0);
  const std::uint32_t fraction = leap ? n - kNanosPerSecond : n;

  std::string out;
  out.reserve(40);
  append_year(out, date.year);
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  out.push_back('T');
  append_padded(out, hour, 2);
  out.push_back(':');
  append_padded(out, minute, 2);
  out.push_back(':');
  append_padded(out, second, 2);
  if (fraction != 0) {
    out.push_back('.');
    if (fraction % 1'000'000 == 0) {
      append_padded(out, fraction / 1'000'000, 3);
    } else if (fraction % 1'000 == 0) {
      append_padded(out, fraction / 1'000, 6);
    } else {
      append_padded(out, fraction, 9);
    }
  }
  out += "+00:00";
  return out;
}

}  // namespace sorvane::text
