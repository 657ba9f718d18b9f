#include "feature/focus/model/time_texts.hpp"

#include <algorithm>

namespace sorvane::focus {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kUtc8Ms = 28'800'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::expected<std::int64_t, FocusDbError> file_time_to_unix_millis(FileTime ft) {
  if (ft < kUnixEpochFileTime) return std::unexpected(FocusDbError::io("second time provided was later than self"));
  const std::uint64_t units = ft - kUnixEpochFileTime;
  const std::uint64_t ms = units / 10'000;
  if (ms > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::unexpected(FocusDbError::io("out of range integral type conversion attempted"));
  }
  return static_cast<std::int64_t>(ms);
}

FileTime next_business_day_start(FileTime ft) {
  const std::int64_t m = file_time_to_unix_millis(ft).value_or(0);
  const std::int64_t d = floor_div(m + kUtc8Ms, kDayMs);
  std::int64_t boundary = (d + 1) * kDayMs - kUtc8Ms;
  if (boundary < 0) boundary = 0;
  return kUnixEpochFileTime + static_cast<std::uint64_t>(boundary) * 10'000;
}

std::string format_utc_millis(std::int64_t ms) {
  if (auto text = format_utc(instant_from_millis(ms))) return *text;
  // Only reachable for instants hundreds of millennia away.
  return ms < 0 ? *format_utc(UtcInstant{days_from_date(Date{kMinYear, 1, 1}) * 86'400, 0})
                : *format_utc(UtcInstant{days_from_date(Date{kMaxYear, 12, 31}) * 86'400 + 86'399, 999'000'000});
}

std::expected<UtcInstant, FocusDbError> parse_utc_timestamp(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return std::unexpected(FocusDbError::time("parse `" + std::string(text) + "`: " + t.error()));
  return *t;
}

std::expected<std::int64_t, CommandError> parse_utc_millis(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) {
    return std::unexpected(cmd_error_focus_db(
        FocusDbError::time("invalid persisted timestamp " + std::string(text) + ": " + t.error())));
  }
  return t->millis();
}

std::expected<std::string, CommandError> millis_to_utc_text(std::int64_t ms) {
  auto text = format_utc(instant_from_millis(ms));
  if (!text) return std::unexpected(cmd_error_invalid_argument("timestamp 超出可表示范围"));
  return std::move(*text);
}

std::string now_utc_text(std::int64_t now_ms) { return format_utc_millis(now_ms); }

Date business_date_at(FileTime ft, std::int32_t offset_minutes, std::uint8_t day_start_hour) {
  const UtcInstant t = instant_from_file_time(ft);
  const std::int64_t shifted =
      t.seconds + static_cast<std::int64_t>(offset_minutes) * 60 - std::min<std::int64_t>(day_start_hour, 23) * 3600;
  return date_from_days(floor_div(shifted, 86'400));
}

std::string business_day_start_utc(std::uint8_t day_start_hour, std::int32_t offset_minutes, Date date) {
  const std::int64_t hour = day_start_hour >= 24 ? 0 : day_start_hour;
  const std::int64_t seconds =
      days_from_date(date) * 86'400 + hour * 3600 - static_cast<std::int64_t>(offset_minutes) * 60;
  return format_utc_millis(seconds * 1000);
}

std::optional<std::string> local_date_start_utc_text(std::string_view date, std::int32_t offset_minutes) {
  auto d = parse_date(date);
  if (!d) return std::nullopt;
  return business_day_start_utc(0, offset_minutes, *d);
}

BusinessDayWindow business_day_window(FileTime ft, std::int32_t offset_minutes, std::uint8_t day_start_hour) {
  const std::uint8_t hour = std::min<std::uint8_t>(day_start_hour, 23);
  const Date date = business_date_at(ft, offset_minutes, hour);
  const std::int64_t next_days = days_from_date(date) + 1;
  const Date next = days_representable(next_days) ? date_from_days(next_days) : date;
  return {business_day_start_utc(hour, offset_minutes, date), date,
          business_day_start_utc(hour, offset_minutes, next)};
}

std::uint8_t parse_day_start_hour(std::optional<std::string_view> text) {
  if (!text || text->empty()) return 0;
  std::string_view s = *text;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return 0;
  }
  return v >= 24 ? 0 : static_cast<std::uint8_t>(v);
}

std::string next_date_text(std::string_view date) {
  auto d = parse_date(date);
  if (!d) return std::string(date);
  const std::int64_t next = days_from_date(*d) + 1;
  return format_date(days_representable(next) ? date_from_days(next) : *d);
}

bool is_canonical_business_date(std::string_view text) {
  auto d = parse_date(text);
  return d && format_date(*d) == text;
}

std::optional<std::string> backup_day_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto t = parse_rfc3339(*text);
  if (!t) return std::nullopt;
  return format_date(date_from_days(floor_div(t->seconds + 8 * 3600, 86'400)));
}

std::expected<std::vector<UsageBucketRange>, CommandError> usage_buckets(std::int64_t start, std::int64_t end,
                                                                         std::string_view kind,
                                                                         std::int32_t offset_minutes) {
  std::vector<UsageBucketRange> out;
  if (start >= end) return out;
  const bool hourly = kind == "hour";
  const std::int64_t unit = hourly ? 3'600'000 : kDayMs;
  const std::int64_t shift = static_cast<std::int64_t>(offset_minutes) * 60'000;
  while (start < end) {
    std::int64_t local;
    if (__builtin_add_overflow(start, shift, &local)) {
      return std::unexpected(cmd_error_invalid_argument("bucket 时间溢出"));
    }
    std::int64_t boundary;
    if (__builtin_mul_overflow(floor_div(local, unit) + 1, unit, &boundary)) {
      return std::unexpected(cmd_error_invalid_argument("bucket 边界溢出"));
    }
    std::int64_t utc_boundary;
    if (__builtin_sub_overflow(boundary, shift, &utc_boundary)) {
      return std::unexpected(cmd_error_invalid_argument("bucket 边界溢出"));
    }
    auto label = format_local_label(local, hourly);
    if (!label) return std::unexpected(cmd_error_invalid_argument("bucket 时间不可表示"));
    const std::int64_t bucket_end = std::min(end, utc_boundary);
    out.push_back({std::move(*label), start, bucket_end});
    start = bucket_end;
  }
  return out;
}

}  // namespace sorvane::focus
