#include "feature/focus/model/argument_checks.hpp"

#include "feature/focus/model/time_texts.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/result/try.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus {

namespace {

bool has_date_shape(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::expected<std::pair<Date, Date>, CommandError> validate_day_range(std::string_view from_date,
                                                                      std::string_view to_date) {
  if (!has_date_shape(from_date) || !has_date_shape(to_date)) {
    return std::unexpected(cmd_error_invalid_argument("from_date/to_date 期望格式 YYYY-MM-DD"));
  }
  auto from = parse_date(from_date);
  if (!from) return std::unexpected(cmd_error_invalid_argument("from_date 非法日期"));
  auto to = parse_date(to_date);
  if (!to) return std::unexpected(cmd_error_invalid_argument("to_date 非法日期"));
  const std::int64_t d = (days_from_date(*to) - days_from_date(*from)) * 86'400;
  if (d < -86'399) return std::unexpected(cmd_error_invalid_argument("from_date 不得晚于 to_date"));
  if (d > 8'121'599) return std::unexpected(cmd_error_invalid_argument("日期跨度超过 93 天上限"));
  return std::pair{*from, *to};
}

std::expected<UtcWindow, CommandError> resolve_day_range_window(std::string_view from_date, std::string_view to_date,
                                                                std::int32_t offset_minutes) {
  auto start = local_date_start_utc_text(from_date, offset_minutes);
  if (!start) return std::unexpected(cmd_error_invalid_argument("from_date 非法日期"));
  auto end = local_date_start_utc_text(next_date_text(to_date), offset_minutes);
  if (!end) return std::unexpected(cmd_error_invalid_argument("to_date 非法日期"));
  return UtcWindow{std::move(*start), std::move(*end)};
}

std::expected<void, CommandError> validate_timeline_range(std::int64_t start_ms, std::int64_t end_ms) {
  std::int64_t span;
  if (__builtin_sub_overflow(end_ms, start_ms, &span)) {
    return std::unexpected(cmd_error_invalid_argument("timeline range 溢出"));
  }
  if (span < 1) return std::unexpected(cmd_error_invalid_argument("end_ms 必须大于 start_ms"));
  if (span > 172'800'000) return std::unexpected(cmd_error_invalid_argument("timeline range 最大为 48 小时"));
  if (!millis_to_utc_text(start_ms) || !millis_to_utc_text(end_ms)) {
    return std::unexpected(cmd_error_invalid_argument("timestamp 超出可表示范围"));
  }
  return {};
}

std::expected<std::vector<std::string>, CommandError> normalize_device_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    auto u = ids::Uuid::parse(text::trim_unicode(id));
    if (!u) return std::unexpected(cmd_error_invalid_argument("device_ids 必须为 UUID 数组"));
    out.push_back(u->to_string());
  }
  return out;
}

std::expected<std::set<std::string>, CommandError> to_sorted_string_set(const std::vector<std::string>& ids) {
  auto normalized = SORVANE_TRY(normalize_device_ids(ids));
  return std::set<std::string>(std::make_move_iterator(normalized.begin()), std::make_move_iterator(normalized.end()));
}

std::expected<std::optional<std::set<std::string>>, CommandError> optional_device_id_set(
    const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return std::optional<std::set<std::string>>();
  return std::optional(SORVANE_TRY(to_sorted_string_set(*ids)));
}

std::expected<std::vector<Span>, CommandError> validate_local_spans(const std::vector<Span>& spans) {
  for (const Span& s : spans) {
    if (s.first < 0 || s.second < s.first) return std::unexpected(cmd_error_invalid_argument("span 非法"));
  }
  return spans;
}

}  // namespace sorvane::focus
