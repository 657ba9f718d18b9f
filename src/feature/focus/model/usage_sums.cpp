#include "feature/focus/model/usage_sums.hpp"

#include <algorithm>
#include <limits>

#include "feature/focus/model/orderings.hpp"
#include "kernel/text/ascii_case.hpp"

namespace sorvane::focus {

bool hidden_intervals_equal(const std::vector<BlacklistInterval>& a, const std::vector<BlacklistInterval>& b,
                            std::size_t n) {
  if (a.size() < n || b.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i].hidden_from_ms != b[i].hidden_from_ms || a[i].bundle_id != b[i].bundle_id ||
        a[i].hidden_until_ms != b[i].hidden_until_ms) {
      return false;
    }
  }
  return true;
}

HiddenIntervals::HiddenIntervals(const std::vector<BlacklistInterval>& list) {
  for (const BlacklistInterval& b : list) {
    // Still hidden: hidden at every instant, before its start too.
    constexpr auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
    by_app_[text::ascii_lowercase(b.bundle_id)].emplace_back(b.hidden_until_ms ? b.hidden_from_ms : lo,
                                                             b.hidden_until_ms.value_or(hi));
  }
  for (auto& [key, intervals] : by_app_) std::stable_sort(intervals.begin(), intervals.end(), [](auto& x, auto& y) {
      return x.first < y.first;
    });
}

const std::vector<Interval>* HiddenIntervals::find(std::string_view bundle_id) const {
  auto it = by_app_.find(text::ascii_lowercase(std::string(bundle_id)));
  return it == by_app_.end() ? nullptr : &it->second;
}

std::vector<Interval> subtract_hidden_intervals(const HiddenIntervals& hidden, std::string_view bundle_id,
                                                std::int64_t start, std::int64_t end) {
  std::vector<Interval> out;
  if (start >= end) return out;
  const std::vector<Interval>* list = hidden.find(bundle_id);
  if (!list) {
    out.emplace_back(start, end);
    return out;
  }
  std::int64_t cursor = start;
  for (const auto& [h_start, h_end] : *list) {
    if (h_end <= cursor) continue;
    if (h_start >= end) break;
    if (cursor < h_start) out.emplace_back(cursor, h_start);
    cursor = h_end;
    if (h_end >= end) break;
  }
  if (cursor < end) out.emplace_back(cursor, end);
  return out;
}

std::vector<Interval> merge_intervals(std::vector<Interval> intervals) {
  std::erase_if(intervals, [](const Interval& i) { return i.first >= i.second; });
  std::sort(intervals.begin(), intervals.end());
  std::vector<Interval> out;
  for (const Interval& i : intervals) {
    if (!out.empty() && i.first <= out.back().second) {
      out.back().second = std::max(out.back().second, i.second);
    } else {
      out.push_back(i);
    }
  }
  return out;
}

std::vector<Interval> merge_focus_blocks(const std::vector<std::vector<Interval>>& groups, std::int64_t gap_ms) {
  std::vector<Interval> all;
  for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
  std::vector<Interval> out;
  for (const Interval& i : merge_intervals(std::move(all))) {
    std::int64_t gap = 0;
    if (!out.empty() && __builtin_sub_overflow(i.first, out.back().second, &gap)) {
      gap = i.first < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    if (!out.empty() && gap < gap_ms) {
      out.back().second = i.second;
    } else {
      out.push_back(i);
    }
  }
  return out;
}

namespace {

std::int64_t union_length(std::vector<Interval> intervals) {
  std::int64_t total = 0;
  for (const Interval& i : merge_intervals(std::move(intervals))) {
    std::int64_t len;
    if (__builtin_sub_overflow(i.second, i.first, &len)) len = std::numeric_limits<std::int64_t>::max();
    if (__builtin_add_overflow(total, len, &total)) total = std::numeric_limits<std::int64_t>::max();
  }
  return total;
}

std::pair<std::uint64_t, std::uint64_t> totals_over(const std::vector<Interval>& all,
                                                    const std::vector<Interval>& focus, std::int64_t start,
                                                    std::int64_t end) {
  auto clipped = [&](const std::vector<Interval>& src) {
    std::vector<Interval> out;
    for (const Interval& i : src) {
      Interval c{std::max(i.first, start), std::min(i.second, end)};
      if (c.first < c.second) out.push_back(c);
    }
    return out;
  };
  return {static_cast<std::uint64_t>(union_length(clipped(all)) / 1000),
          static_cast<std::uint64_t>(union_length(clipped(focus)) / 1000)};
}

}  // namespace

PeriodTotals period_usage_totals(const std::vector<UsageEntry>& usages, const std::vector<PeriodBucket>& buckets,
                                 const std::optional<std::set<std::string>>& focus_bundle_ids) {
  std::vector<Interval> all;
  std::vector<Interval> focus;
  for (const UsageEntry& u : usages) {
    if (u.start_ms < 0 || u.end_ms < 0) continue;
    all.emplace_back(u.start_ms, u.end_ms);
    if (focus_bundle_ids && focus_bundle_ids->contains(u.bundle_id)) focus.emplace_back(u.start_ms, u.end_ms);
  }
  PeriodTotals out;
  for (const PeriodBucket& b : buckets) {
    if (b.start_ms < 0 || b.end_ms < 0) {
      out.days.push_back({b.label, 0, 0});
      continue;
    }
    auto [active, foc] = totals_over(all, focus, b.start_ms, b.end_ms);
    out.days.push_back({b.label, active, foc});
  }
  if (!buckets.empty() && buckets.front().start_ms >= 0 && buckets.back().end_ms >= 0) {
    std::tie(out.active_seconds, out.focus_seconds) =
        totals_over(all, focus, buckets.front().start_ms, buckets.back().end_ms);
  }
  return out;
}

void add_millis_by_key(MillisByKey& map, const std::string& key, std::int64_t ms) {
  map.total += ms;
  map.by_key[key] += ms;
}

namespace {

template <class Key>
std::map<Key, std::int64_t> distribute(const std::map<Key, std::int64_t>& ms, std::int64_t total_seconds) {
  std::map<Key, std::int64_t> out;
  std::vector<std::pair<Key, std::int64_t>> remainders;
  std::int64_t sum = 0;
  for (const auto& [key, value] : ms) {
    out[key] = value / 1000;
    sum += value / 1000;
    remainders.emplace_back(key, value % 1000);
  }
  std::int64_t left;
  if (__builtin_sub_overflow(total_seconds, sum, &left)) left = 0;
  order_by_value_desc(remainders);
  for (const auto& [key, rem] : remainders) {
    if (left <= 0) break;
    ++out[key];
    --left;
  }
  return out;
}

}  // namespace

std::map<std::string, std::int64_t> distribute_rounding_seconds(const std::map<std::string, std::int64_t>& ms,
                                                                std::int64_t total_seconds) {
  return distribute(ms, total_seconds);
}

std::vector<DeviceSeconds> device_seconds_list(const std::map<std::string, std::int64_t>& ms,
                                               std::int64_t total_seconds) {
  auto seconds = distribute_rounding_seconds(ms, total_seconds);
  std::vector<std::pair<std::string, std::int64_t>> pairs(seconds.begin(), seconds.end());
  order_by_value_desc(pairs);
  std::vector<DeviceSeconds> out;
  out.reserve(pairs.size());
  for (auto& [key, s] : pairs) out.push_back({std::move(key), s});
  return out;
}

std::vector<TagGroup> distribute_tag_group_seconds(const std::map<TagKey, std::int64_t>& ms,
                                                   std::int64_t total_seconds, std::map<TagKey, TagGroup> groups) {
  auto seconds = distribute(ms, total_seconds);
  std::vector<TagGroup> out;
  out.reserve(groups.size());
  for (auto& [key, group] : groups) {
    auto it = seconds.find(key);
    group.total_seconds = it == seconds.end() ? 0 : it->second;
    out.push_back(std::move(group));
  }
  return out;
}

std::vector<RecordDevice> record_devices_in_order(const std::vector<RecordDeviceRow>& rows,
                                                  std::string_view current_device_id) {
  std::map<std::string, RecordDevice> by_id;
  auto earlier = [](std::optional<std::string>& have, const std::optional<std::string>& next, bool keep_min) {
    if (!next) return;
    if (!have || (keep_min ? *next < *have : *next > *have)) have = next;
  };
  for (const RecordDeviceRow& r : rows) {
    RecordDevice& d = by_id[r.device_id];
    d.device_id = r.device_id;
    earlier(d.first_seen_at, r.first_seen_at, true);
    earlier(d.last_seen_at, r.last_seen_at, false);
  }
  const std::string current(current_device_id);
  if (!by_id.contains(current)) by_id[current] = RecordDevice{current, true, std::nullopt, std::nullopt};
  std::vector<RecordDevice> out;
  out.reserve(by_id.size());
  for (auto& [id, d] : by_id) {
    d.is_current = id == current;
    out.push_back(std::move(d));
  }
  order_record_devices(out);
  return out;
}

}  // namespace sorvane::focus
