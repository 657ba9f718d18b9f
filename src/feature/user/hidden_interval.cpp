#include "feature/user/hidden_interval.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "feature/focus/db/visibility/hidden_intervals.hpp"
#include "kernel/text/ascii_case.hpp"

namespace sorvane::user {

namespace {

// The first and last second of the representable calendar range, UTC.
constexpr std::int64_t kMinSeconds = -8'334'601'315'200;
constexpr std::int64_t kMaxSeconds = 8'210'266'876'799;

std::unexpected<PreferencesRefreshError> invalid(const char* detail) {
  return std::unexpected(PreferencesRefreshError{PreferencesRefreshError::InvalidBlacklistInterval{detail}});
}

}  // namespace

std::optional<std::int64_t> timestamp_to_millis(const proto::Timestamp& ts) {
  if (ts.nanos < 0 || ts.nanos > 999'999'999) return std::nullopt;
  if (ts.seconds < kMinSeconds || ts.seconds > kMaxSeconds) return std::nullopt;
  return ts.seconds * 1000 + (ts.nanos + 999'999) / 1'000'000;
}

std::expected<BlacklistInterval, PreferencesRefreshError> hidden_interval_from_proto(
    v1::AppBlacklistInterval interval) {
  if (interval.bundle_id.empty()) return invalid("bundle_id 为空");
  std::optional<std::int64_t> from;
  if (interval.hidden_from) from = timestamp_to_millis(*interval.hidden_from);
  if (!from) return invalid("hidden_from 缺失或越界");
  std::optional<std::int64_t> until;
  if (interval.hidden_until) {
    until = timestamp_to_millis(*interval.hidden_until);
    if (!until) return invalid("hidden_until 越界");
    // Equal ends pass; the caller drops empty intervals.
    if (*until < *from) return invalid("hidden_until 必须晚于 hidden_from");
  }

  BlacklistInterval out;
  out.bundle_id = text::ascii_lowercase(std::move(interval.bundle_id));
  out.hidden_from_ms = *from;
  out.hidden_until_ms = until;
  return out;
}

std::expected<std::vector<BlacklistInterval>, PreferencesRefreshError> collect_hidden_intervals(
    std::vector<v1::AppBlacklistInterval> intervals) {
  std::vector<BlacklistInterval> out;
  out.reserve(intervals.size());
  for (v1::AppBlacklistInterval& interval : intervals) {
    auto converted = hidden_interval_from_proto(std::move(interval));
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (converted->hidden_until_ms == converted->hidden_from_ms) continue;
    out.push_back(std::move(*converted));
  }
  focus::db::sort_hidden_intervals(out);
  // Equal keys: keep the longer, in the place of the first.
  std::vector<BlacklistInterval> kept;
  kept.reserve(out.size());
  for (BlacklistInterval& interval : out) {
    if (!kept.empty() && kept.back().bundle_id == interval.bundle_id &&
        kept.back().hidden_from_ms == interval.hidden_from_ms) {
      auto& last = kept.back().hidden_until_ms;
      if (last && (!interval.hidden_until_ms || *interval.hidden_until_ms > *last)) last = interval.hidden_until_ms;
      continue;
    }
    kept.push_back(std::move(interval));
  }
  return kept;
}

HiddenIntervals merge_hidden_ranges(const std::vector<BlacklistInterval>& intervals) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  HiddenIntervals out;
  for (const BlacklistInterval& interval : intervals) {
    out[text::ascii_lowercase(interval.bundle_id)].emplace_back(
        interval.hidden_until_ms ? interval.hidden_from_ms : lo, interval.hidden_until_ms.value_or(hi));
  }
  for (auto& [bundle, ranges] : out) {
    std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    HiddenRanges merged;
    for (const auto& range : ranges) {
      if (range.second <= range.first) continue;
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    ranges = std::move(merged);
  }
  std::erase_if(out, [](const auto& entry) { return entry.second.empty(); });
  return out;
}

bool is_hidden_at(const HiddenIntervals& index, std::string_view bundle_id, std::int64_t at_ms) {
  auto it = index.find(text::ascii_lowercase(std::string(bundle_id)));
  if (it == index.end()) return false;
  const HiddenRanges& ranges = it->second;
  auto after = std::upper_bound(ranges.begin(), ranges.end(), at_ms,
                                [](std::int64_t t, const auto& range) { return t < range.first; });
  return after != ranges.begin() && at_ms < std::prev(after)->second;
}

}  // namespace sorvane::user
