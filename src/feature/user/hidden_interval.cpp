#include "feature/user/hidden_interval.hpp"

#include <utility>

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

}  // namespace sorvane::user
