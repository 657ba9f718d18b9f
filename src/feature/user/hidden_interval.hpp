#pragma once
// The service's hidden-application intervals on their way into the account's
// local copy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "feature/user/preferences_error.hpp"
#include "kernel/proto/message.hpp"
#include "sorvane/v1/user_service.pb.hpp"

namespace sorvane::user {

struct BlacklistInterval {
  std::string bundle_id;  // ASCII lower case
  std::int64_t hidden_from_ms = 0;
  std::optional<std::int64_t> hidden_until_ms;  // none while still hidden

  bool operator==(const BlacklistInterval&) const = default;
};

// Unix milliseconds, nanoseconds rounded up; none unless the nanoseconds lie
// in 0..999,999,999 and the instant within the years -262,143..262,142.
std::optional<std::int64_t> timestamp_to_millis(const proto::Timestamp& ts);

// Validates one interval; the error carries the first check that failed.
std::expected<BlacklistInterval, PreferencesRefreshError> hidden_interval_from_proto(v1::AppBlacklistInterval interval);

// A reply's intervals as the account keeps them: each converted (the first
// invalid one fails the whole list), empty ones dropped, sorted, and two of
// one application with one start collapsed into the longer (an open one is
// the longest), since the local copy keys them by application and start.
std::expected<std::vector<BlacklistInterval>, PreferencesRefreshError> collect_hidden_intervals(
    std::vector<v1::AppBlacklistInterval> intervals);

// Per ASCII-lower-cased bundle id, the hidden time as disjoint, non-touching
// [start, end) ranges sorted by start. An open interval hides its
// application at every instant, before its start too.
using HiddenRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;
using HiddenIntervals = std::unordered_map<std::string, HiddenRanges>;

HiddenIntervals merge_hidden_ranges(const std::vector<BlacklistInterval>& intervals);

// Whether `bundle_id` counts as hidden at `at_ms`.
bool is_hidden_at(const HiddenIntervals& index, std::string_view bundle_id, std::int64_t at_ms);

}  // namespace sorvane::user
