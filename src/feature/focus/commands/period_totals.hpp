#pragma once

// Active and focus seconds over page-chosen windows ("focus_get_period_totals")
// and over page-chosen span groups ("focus_get_span_focus"), both measured
// on unions of visible usage pieces, never on sums.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/commands/usage_summary.hpp"
#include "feature/focus/model/reply_forms.hpp"

namespace sorvane::focus::commands {

struct UsageSlice {
  std::string key;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const UsageSlice&) const = default;
};

// The visible, unrefused pieces of the records in [from, to), keyed by the
// application's group key; nothing summed.
boost::asio::awaitable<std::expected<std::vector<UsageSlice>, CommandError>> load_usage_slices(
    const FocusCommandContext& ctx, const std::optional<std::vector<std::string>>& device_ids, std::int64_t from_ms,
    std::int64_t to_ms);

struct PeriodTotalsArgs {
  std::vector<VisualBucketWindow> windows;
  std::vector<std::string> focus_bundle_ids;
  std::optional<std::vector<std::string>> device_ids;
};
constexpr auto json_form(json::Tag<PeriodTotalsArgs>) {
  using T = PeriodTotalsArgs;
  return json::record<T>("struct PeriodTotalsArgs", json::field<&T::windows>("windows"),
                         json::field<&T::focus_bundle_ids>("focus_bundle_ids", json::defaulted),
                         json::field<&T::device_ids>("device_ids"));
}

struct SpanFocusSpan {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};
constexpr auto json_form(json::Tag<SpanFocusSpan>) {
  using T = SpanFocusSpan;
  return json::record<T>("struct SpanFocusSpan", json::field<&T::start_ms>("start_ms"),
                         json::field<&T::end_ms>("end_ms"));
}
struct SpanFocusGroup {
  std::string key;
  std::vector<SpanFocusSpan> spans;
};
constexpr auto json_form(json::Tag<SpanFocusGroup>) {
  using T = SpanFocusGroup;
  return json::record<T>("struct SpanFocusGroup", json::field<&T::key>("key"), json::field<&T::spans>("spans"));
}
struct SpanFocusArgs {
  std::vector<SpanFocusGroup> groups;
  std::vector<std::string> focus_bundle_ids;
};
constexpr auto json_form(json::Tag<SpanFocusArgs>) {
  using T = SpanFocusArgs;
  return json::record<T>("struct SpanFocusArgs", json::field<&T::groups>("groups"),
                         json::field<&T::focus_bundle_ids>("focus_bundle_ids", json::defaulted));
}
struct SpanFocusTotal {
  std::string key;
  std::uint64_t focus_seconds = 0;
  bool operator==(const SpanFocusTotal&) const = default;
};
constexpr auto json_form(json::Tag<SpanFocusTotal>) {
  using T = SpanFocusTotal;
  return json::record<T>("struct SpanFocusTotal", json::field<&T::key>("key"),
                         json::field<&T::focus_seconds>("focus_seconds"));
}

boost::asio::awaitable<Reply<PeriodTotals>> focus_get_period_totals(std::shared_ptr<FocusContextSource> slot,
                                                                    PeriodTotalsArgs args);
boost::asio::awaitable<Reply<std::vector<SpanFocusTotal>>> focus_get_span_focus(std::shared_ptr<FocusContextSource> slot,
                                                                                SpanFocusArgs args);

}  // namespace sorvane::focus::commands
