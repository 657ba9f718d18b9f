#pragma once
// Hidden intervals, interval merging, period totals and the rounding of
// millisecond totals to whole seconds that still add up.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "feature/focus/model/reply_forms.hpp"

namespace sorvane::focus {

// [start, end) in Unix milliseconds; empty when start ≥ end.
using Interval = std::pair<std::int64_t, std::int64_t>;

struct BlacklistInterval {
  std::string bundle_id;
  std::int64_t hidden_from_ms = 0;
  std::optional<std::int64_t> hidden_until_ms;  // none: still hidden
};

// Compares the first n elements of both lists.
bool hidden_intervals_equal(const std::vector<BlacklistInterval>& a, const std::vector<BlacklistInterval>& b,
                            std::size_t n);

// Each application's hidden intervals, keyed by its ASCII-lower-cased id and
// sorted by start; a still-hidden interval covers the whole time line, as
// the preferences cache reads it.
class HiddenIntervals {
 public:
  HiddenIntervals() = default;
  explicit HiddenIntervals(const std::vector<BlacklistInterval>& list);
  const std::vector<Interval>* find(std::string_view bundle_id) const;

 private:
  std::unordered_map<std::string, std::vector<Interval>> by_app_;
};

// The parts of [start, end) outside the application's hidden intervals.
std::vector<Interval> subtract_hidden_intervals(const HiddenIntervals& hidden, std::string_view bundle_id,
                                                std::int64_t start, std::int64_t end);

// Non-empty intervals sorted and merged; touching ones merge.
std::vector<Interval> merge_intervals(std::vector<Interval> intervals);
// Merges every group's intervals, then joins blocks less than `gap_ms` apart.
std::vector<Interval> merge_focus_blocks(const std::vector<std::vector<Interval>>& groups, std::int64_t gap_ms);

struct UsageEntry {
  std::string bundle_id;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};
struct PeriodBucket {
  std::string label;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};
// Active seconds: the union of all usages; focus seconds: the union of the
// usages of the focus applications (none when no set is given).
PeriodTotals period_usage_totals(const std::vector<UsageEntry>& usages, const std::vector<PeriodBucket>& buckets,
                                 const std::optional<std::set<std::string>>& focus_bundle_ids);

// Milliseconds per key with their running total.
struct MillisByKey {
  std::map<std::string, std::int64_t> by_key;
  std::int64_t total = 0;
};
void add_millis_by_key(MillisByKey& map, const std::string& key, std::int64_t ms);

template <class Descriptor>
struct AppAccumulator {
  std::optional<Descriptor> descriptor;
  std::int64_t total_ms = 0;
  MillisByKey per_device;
};
template <class Descriptor>
void add_app_device_millis(AppAccumulator<Descriptor>& acc, const Descriptor& descriptor, const std::string& device_id,
                           std::int64_t ms) {
  if (!acc.descriptor) acc.descriptor = descriptor;
  acc.total_ms += ms;
  add_millis_by_key(acc.per_device, device_id, ms);
}

// Largest remainder: every key gets its whole seconds, and the keys with the
// largest millisecond remainders (ties by key) one more each until the
// seconds add up to `total_seconds`.
std::map<std::string, std::int64_t> distribute_rounding_seconds(const std::map<std::string, std::int64_t>& ms,
                                                                std::int64_t total_seconds);
// The same as a list, by seconds descending, then key.
std::vector<DeviceSeconds> device_seconds_list(const std::map<std::string, std::int64_t>& ms,
                                               std::int64_t total_seconds);
// The same over tag groups (the group without a tag first among equals);
// each group of `groups` receives the seconds of its key, in key order.
using TagKey = std::optional<std::string>;
std::vector<TagGroup> distribute_tag_group_seconds(const std::map<TagKey, std::int64_t>& ms,
                                                   std::int64_t total_seconds, std::map<TagKey, TagGroup> groups);

// A device's first and last record times, as the records query gives them.
struct RecordDeviceRow {
  std::string device_id;
  std::optional<std::string> first_seen_at;
  std::optional<std::string> last_seen_at;
};
// One entry a device (earliest first and latest last time), the current
// device added when missing, in the order of the devices list.
std::vector<RecordDevice> record_devices_in_order(const std::vector<RecordDeviceRow>& rows,
                                                  std::string_view current_device_id);

}  // namespace sorvane::focus
