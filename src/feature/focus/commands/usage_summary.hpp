#pragma once

// "focus_get_usage_summary": the total, the focus time and the splits by
// device, application, activity tag and bucket of a range, with whole
// seconds that add up exactly.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/model/reply_forms.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::focus::commands {

struct VisualBucketWindow {
  std::string key;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};
constexpr auto json_form(json::Tag<VisualBucketWindow>) {
  using T = VisualBucketWindow;
  return json::record<T>("struct VisualBucketWindow", json::field<&T::key>("key"),
                         json::field<&T::start_ms>("start_ms"), json::field<&T::end_ms>("end_ms"));
}

struct UsageSummaryArgs {
  std::string from_date;
  std::string to_date;
  std::string bucket;
  std::int32_t utc_offset_minutes = 0;
  std::optional<std::vector<std::string>> device_ids;
  std::optional<std::vector<VisualBucketWindow>> visual_bucket_windows;
  std::vector<std::string> focus_bundle_ids;
};
constexpr auto json_form(json::Tag<UsageSummaryArgs>) {
  using T = UsageSummaryArgs;
  return json::record<T>("struct UsageSummaryArgs", json::field<&T::from_date>("from_date"),
                         json::field<&T::to_date>("to_date"), json::field<&T::bucket>("bucket"),
                         json::field<&T::utc_offset_minutes>("utc_offset_minutes"),
                         json::field<&T::device_ids>("device_ids"),
                         json::field<&T::visual_bucket_windows>("visual_bucket_windows"),
                         json::field<&T::focus_bundle_ids>("focus_bundle_ids", json::defaulted));
}

std::expected<void, CommandError> validate_visual_bucket_windows(const std::vector<VisualBucketWindow>& windows,
                                                                 std::string_view bucket);

boost::asio::awaitable<Reply<UsageSummary>> focus_get_usage_summary(std::shared_ptr<FocusContextSource> slot,
                                                                    UsageSummaryArgs args);

}  // namespace sorvane::focus::commands
