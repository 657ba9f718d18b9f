#pragma once
// The public digest of a user's recent focus, as a profile page receives it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernel/json/codec.hpp"
#include "sorvane/v1/community_messages.pb.hpp"

namespace sorvane::social {

struct CreationRecordAppView {
  std::string app_key;
  std::string display_name;
  std::int64_t seconds = 0;

  bool operator==(const CreationRecordAppView&) const = default;
};

struct CreationRecordSummaryView {
  std::string window_end_date;
  std::int64_t seven_day_seconds = 0;
  std::int32_t seven_day_active_days = 0;
  std::int64_t twenty_eight_day_seconds = 0;
  std::int32_t twenty_eight_day_active_days = 0;
  std::vector<CreationRecordAppView> top_apps;

  bool operator==(const CreationRecordSummaryView&) const = default;
};

constexpr auto json_form(json::Tag<CreationRecordAppView>) {
  using T = CreationRecordAppView;
  return json::record<T>("CreationRecordAppView", json::field<&T::app_key>("app_key"),
                         json::field<&T::display_name>("display_name"), json::field<&T::seconds>("seconds"));
}

// Keys stand in this order on the page's side.
constexpr auto json_form(json::Tag<CreationRecordSummaryView>) {
  using T = CreationRecordSummaryView;
  return json::record<T>("CreationRecordSummaryView", json::field<&T::window_end_date>("window_end_date"),
                         json::field<&T::seven_day_seconds>("seven_day_seconds"),
                         json::field<&T::seven_day_active_days>("seven_day_active_days"),
                         json::field<&T::twenty_eight_day_seconds>("twenty_eight_day_seconds"),
                         json::field<&T::twenty_eight_day_active_days>("twenty_eight_day_active_days"),
                         json::field<&T::top_apps>("top_apps"));
}

// Totals below 0 become 0, active days are clamped to their window, and at
// most three apps with time on them are kept in the service's order.
CreationRecordSummaryView creation_record_summary_view(v1::CreationRecordSummary summary);

// A profile without a creation record has no view.
std::optional<CreationRecordSummaryView> creation_record_summary_view(
    std::optional<v1::CreationRecordSummary> summary);

}  // namespace sorvane::social
