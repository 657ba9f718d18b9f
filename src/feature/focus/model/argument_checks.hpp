#pragma once
// Argument checks shared by the focus queries: day ranges, timeline ranges,
// device id lists and span lists.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/command_error.hpp"

namespace sorvane::focus {

// "YYYY-MM-DD" twice, to at most 93 days after from.
std::expected<std::pair<Date, Date>, CommandError> validate_day_range(std::string_view from_date,
                                                                      std::string_view to_date);

struct UtcWindow {
  std::string start;
  std::string end;
  bool operator==(const UtcWindow&) const = default;
};
// [local midnight of from, local midnight of the day after to) as UTC texts.
std::expected<UtcWindow, CommandError> resolve_day_range_window(std::string_view from_date, std::string_view to_date,
                                                                std::int32_t offset_minutes);

// 1 ms to 48 hours, both ends representable.
std::expected<void, CommandError> validate_timeline_range(std::int64_t start_ms, std::int64_t end_ms);

// Each id trimmed and rewritten as lower-case hyphenated text, in order;
// the first text that is no UUID fails the whole list.
std::expected<std::vector<std::string>, CommandError> normalize_device_ids(const std::vector<std::string>& ids);
std::expected<std::set<std::string>, CommandError> to_sorted_string_set(const std::vector<std::string>& ids);
std::expected<std::optional<std::set<std::string>>, CommandError> optional_device_id_set(
    const std::optional<std::vector<std::string>>& ids);

using Span = std::pair<std::int64_t, std::int64_t>;
std::expected<std::vector<Span>, CommandError> validate_local_spans(const std::vector<Span>& spans);

}  // namespace sorvane::focus
